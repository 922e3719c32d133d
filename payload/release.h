// Copying payload resources out to disk.
#pragma once

#include <QString>

// Copies the file or resource `source` to `target` as QFile::copy does: fails
// when the target exists (a link there counts, and is never followed) or
// cannot be written, and the copy takes the source's permissions (a resource
// is read-only, so is its copy). It writes the mapped resource in large blocks,
// several times faster than QFile::copy for the 100 MiB setup package. A failed
// copy leaves no partial target behind.
bool copyOut(const QString &source, const QString &target);
