// File removal shared by the housekeeping and the patch installation.
#pragma once

#include <QString>

// Clears the read-only attribute (a released file carries it) and removes the
// file; a link is removed itself. No log line; true when the file was removed.
bool removeWritable(const QString &path);
