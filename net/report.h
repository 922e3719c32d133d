// The error report's plain helpers: the endpoint and the machine code.
#pragma once

#include <QString>

// "https://<API host>/api/buryingpoint/recordErrlogByCheckapp", or the URL set
// with setReportUrl.
QString reportUrl();
// Aims the report elsewhere (tests use their own server); an empty URL goes
// back to the built-in one. Main thread only.
void setReportUrl(const QString &url);

// How long a report request may take before it counts as not delivered (30 s;
// tests make it shorter). Main thread only.
int reportTimeLimit();
void setReportTimeLimit(int milliseconds);

// The machine code is worked out once per process; this starts over (tests
// change the hardware they act as). Main thread only.
void forgetMachineCode();

// MD5 of the hardware identifiers joined in this order without separators,
// as 32 lowercase hex digits. Empty parts contribute nothing.
QString machineCode(const QString &cpuId, const QString &macAddress, const QString &diskSerial,
                    const QString &baseboardSerial);
