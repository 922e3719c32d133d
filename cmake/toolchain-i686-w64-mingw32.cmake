# 32-bit Windows (the product's target) with Debian's MinGW-w64 cross compilers.
# The -posix variants are the ones with std::thread and std::mutex; -static
# leaves KERNEL32 and msvcrt as the only imports.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(ORLEN_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
