// The extraction's progress text.
#pragma once

#include <QString>

// The percentage of row 3 during the extraction, one decimal and "%" ("42.7%");
// "0.0%" while the total is still unknown (0).
QString extractionPercent(qint64 completed, qint64 total);
