// How tests steer the stand-in platform of our Linux machines. Every variable
// is optional; without them the stand-in acts as 64-bit Windows 10.
#pragma once

namespace platform::standin {

// Product version to act as: "7", "7sp1", "8", "8.1", "10" (default); any
// other text is an unknown release with that product version.
constexpr const char *windowsVar = "ORLEN_STANDIN_WINDOWS";
// Processor to act as: "x64" (9), "x86" (0), or "none" when
// GetNativeSystemInfo should be missing (-1). Default: from uname.
constexpr const char *archVar = "ORLEN_STANDIN_ARCH";
// Fixed uptime in milliseconds; default: the real one.
constexpr const char *uptimeVar = "ORLEN_STANDIN_UPTIME_MS";
// Folder of the stand-in programs (wmic, systeminfo); default: build/tools.
constexpr const char *toolsVar = "ORLEN_STANDIN_TOOLS";
// Program run as ping (same options as this system's ping); default: "ping".
// Tests point it at something that never replies to act as a network that
// blocks ping.
constexpr const char *pingVar = "ORLEN_STANDIN_PING";
// When set, the process lookup sees only processes whose executable lies in
// this folder or below, so a test never ends another test's programs.
constexpr const char *processDirVar = "ORLEN_STANDIN_PROCESS_DIR";
// Set by StartedProgram in the environment of what it starts, a mark per
// start that every descendant inherits: how the stand-in tells what a started
// program started from everything else of that name.
constexpr const char *startedVar = "ORLEN_STANDIN_STARTED";

} // namespace platform::standin
