// File removal shared by the housekeeping and the patch installation.
#pragma once

#include <QFile>
#include <QString>

// Clears the read-only attribute (a released file carries it) and removes the
// file; a link is removed itself. No log line; true when the file was removed.
bool removeWritable(const QString &path);

// Opens the file for writing as a new one: whatever stands at its path goes
// first, so nothing planted there (a link above all) is written through.
// False when the file cannot be created.
bool openAnew(QFile &file, QIODevice::OpenMode mode = QIODevice::NotOpen);
