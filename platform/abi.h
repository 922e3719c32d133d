// Calling convention of the COM-style interfaces of plugin libraries (the
// archive library's objects): stdcall on 32-bit Windows, the plain convention
// everywhere else.
#pragma once

#if defined(_WIN32) && !defined(_WIN64)
#define PLATFORM_COMCALL __stdcall
#else
#define PLATFORM_COMCALL
#endif
