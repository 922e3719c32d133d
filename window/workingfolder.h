// The working folder: the root of the system drive with its trailing slash
// ("C:/"), set once by the window's constructor. Path patterns put it in
// place of %1.
#pragma once

#include <QString>

QString workingFolder();
void setWorkingFolder(const QString &folder);
