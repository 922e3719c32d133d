// The daily log file: every message of the framework's message system becomes
// one line of "<temp>/in_log_<yyyy-MM-dd>.txt".
#pragma once

#include <QString>
#include <QtGlobal>

// The process-wide message handler; main() installs it first thing.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// One log line without its line end.
QString logLine(const QString &message, const char *file, int line, const char *function,
                const QString &dateTime);

// The log file of a day ("yyyy-MM-dd") in the temporary folder.
QString logFilePath(const QString &date);
