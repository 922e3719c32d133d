// How tests steer the stand-ins for the programs the installer runs (the .NET
// detector, the patch tool, the .NET installer, systeminfo, wmic, the setup
// package's Setup.exe). Every variable is optional; without them the stand-ins
// act as a 64-bit Windows 10 with .NET Framework 4.8 and the update KB2533623
// not installed.
#pragma once

namespace standin {

// Folder holding the state the stand-ins share (default: "orlen-standin" in
// the temporary folder):
//   dotnet.txt  installed .NET Frameworks, one a line: the version the detector
//               lists, then optionally the version the registry holds
//               ("4.5.2 4.5.51209"); a missing file means 2.0, 3.5 and 4.8
//   patch.txt   present once the update is installed (holds the package path)
//   calls.log   one line per run of a stand-in: its file name and arguments
//   setup.txt   one line per start of Setup.exe: the folder it started from
constexpr const char *stateVar = "ORLEN_STANDIN_STATE";
// How the detector writes its XML: "utf8" (default), "gbk" or "none".
constexpr const char *donetOutputVar = "ORLEN_STANDIN_DONET_OUTPUT";
// A file the detector waits for (two minutes at most) before it answers:
// holds a run in its checks, after the release, while a test changes the disk.
constexpr const char *donetGateVar = "ORLEN_STANDIN_DONET_GATE";
// Exact answer of the patch tool's "core" command, \n and \r written as such;
// default: "scuess" when the update is installed, else "error".
constexpr const char *patchAnswerVar = "ORLEN_STANDIN_PATCH_ANSWER";
// Outcome of the .NET installer: "ok" (default) or "fail".
constexpr const char *netInstallVar = "ORLEN_STANDIN_NET_INSTALL";
// What systeminfo prints as "System Type"; default: "x64-based PC" or
// "X86-based PC" after ORLEN_STANDIN_ARCH, else after the real machine.
constexpr const char *systemTypeVar = "ORLEN_STANDIN_SYSTEM_TYPE";

// How long Setup.exe stays running, in milliseconds (default 15000).
constexpr const char *setupTimeVar = "ORLEN_STANDIN_SETUP_MS";
// A folder: Setup.exe copies itself there, starts the copy from there and
// ends at once, as setup programs often hand over to a copy of themselves.
constexpr const char *setupHandoverVar = "ORLEN_STANDIN_SETUP_HANDOVER";

} // namespace standin
