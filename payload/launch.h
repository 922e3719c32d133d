// The extraction's progress text, and the folder it extracts into.
#pragma once

#include <QString>

// Makes the setup folder the package is extracted into: new and protected
// (platform::createProtectedFolder), so that no other user may change it or,
// by inheritance, what the extraction writes into it. Whatever stands there
// (anyone may create a folder in the working folder) is removed, a link
// itself, and the creation tried again. False when it cannot be made new.
bool createSetupFolder(const QString &path);

// The percentage of row 3 during the extraction, one decimal and "%" ("42.7%");
// "0.0%" while the total is still unknown (0).
QString extractionPercent(qint64 completed, qint64 total);
