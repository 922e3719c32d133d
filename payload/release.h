// Copying payload resources out to disk.
#pragma once

#include <QString>

// Copies the file or resource `source` to `target`, the one way anything is
// released into the working folder. Like QFile::copy it fails when the target
// exists (a link there counts, and is never followed) or cannot be written,
// and a read-only source (every resource) gives a read-only copy. The copy is
// created protected (platform::createProtectedFile): no other user may change
// it, from its creation on. It writes the mapped resource in large blocks,
// several times faster than QFile::copy for the 100 MiB setup package. A failed
// copy leaves no partial target behind.
bool copyOut(const QString &source, const QString &target);
