// The rules of the checks that need no window: how a release and a processor
// are described, how version texts become numbers, how command output is
// read. The members of NewMainWindow that run the checks use them.
#pragma once

#include "platform/platform.h"

#include <QByteArray>
#include <QString>

#include <optional>

class QIODevice;

// ---- Operating system ----

// "win7 ", "win8 ", "win8.1 ", "win10 ", or "其它 " for any other release.
QString releaseText(platform::WindowsRelease release);
bool isKnownRelease(platform::WindowsRelease release);
// 64 for the 64-bit processor architectures (AMD64, IA64, IA32 on Win64,
// Alpha64), 32 for everything else, also -1 (no GetNativeSystemInfo).
int processorWidth(int architecture);
// The release text followed by the width and 位: "win10 64位".
QString systemDescription(platform::WindowsRelease release, int width);
// Reads systeminfo's output line by line up to the first line that says
// "x64-based"; false when none does.
bool reportsX64(QIODevice &output);

// ---- .NET Framework ----

// Detector rule: dots removed, "000" appended, the first four digits read;
// 4.5.2 gives 4520, 4.0.30319 gives 4030, 0 when not a number.
int dotNetFileVersion(const QString &version);
// The largest detector number over every "framework" and "clrversion" start
// element of the document; 0 when there is none. Stops at the first error.
int dotNetXmlVersion(QIODevice &xml);
// Registry rule for one line of the patch tool's "getnet": the third
// space-separated field, its first five bytes without dots, read as a number
// (4.7.2 gives 472, 0 when not a number). Nothing for lines with fewer fields.
std::optional<int> dotNetRegistryVersion(const QByteArray &line);

// ---- Network ----

// Text of the program output in the system's 8-bit encoding.
QString fromSystemCodePage(const QByteArray &bytes);
// True when the ping output holds the reply marker (case-sensitive).
bool pingReplied(const QByteArray &output, const QString &marker);
