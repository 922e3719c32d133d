#include "window/workingfolder.h"

namespace {
QString &folder()
{
    static QString value;
    return value;
}
} // namespace

QString workingFolder() { return folder(); }

// Written once on the main thread before any worker starts; only read after.
void setWorkingFolder(const QString &value) { folder() = value; }
