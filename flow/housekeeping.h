// File removal shared by the housekeeping and the patch installation.
#pragma once

#include <QFile>
#include <QString>

#include "platform/platform.h"

// Removes whatever stands at path: a file (its read-only attribute, which a
// released file carries, cleared first), a link itself, or a folder someone
// planted there with everything in it, never following a link. No log line;
// true when something was removed and nothing stands there any more.
bool removeWritable(const QString &path);

// Opens the file for writing as a new one, created protected: whatever stands
// at its path goes first, so nothing planted there (a link above all) is
// written through. False when the file cannot be created.
bool openAnew(QFile &file, QIODevice::OpenMode mode = QIODevice::NotOpen);

// Reads the regular file at path whole. Anything else standing there (a link,
// a folder, a pipe, a file with a second name) counts as no file: false,
// without waiting on it. id receives the identity of the file read.
bool readRegularFile(const QString &path, QByteArray &content, platform::FileId *id = nullptr);
