// The error report's plain helpers: the endpoint and the machine code.
#pragma once

#include <QString>

// "https://<API host>/api/buryingpoint/recordErrlogByCheckapp", or the URL set
// with setReportUrl.
QString reportUrl();
// Aims the report elsewhere (tests use their own server); an empty URL goes
// back to the built-in one. Main thread only.
void setReportUrl(const QString &url);

// MD5 of the hardware identifiers joined in this order without separators,
// as 32 lowercase hex digits. Empty parts contribute nothing.
QString machineCode(const QString &cpuId, const QString &macAddress, const QString &diskSerial,
                    const QString &baseboardSerial);
