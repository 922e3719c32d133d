# Shared by the MinGW-w64 toolchain files; ORLEN_MINGW_TRIPLET names the target.
set(CMAKE_C_COMPILER ${ORLEN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORLEN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORLEN_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ORLEN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Programs built here run on this machine under Wine. Debian's wine64 package
# keeps its loader out of PATH; it runs 32-bit programs too once Wine's 32-bit
# DLLs are on WINEDLLPATH.
find_program(ORLEN_WINE wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(ORLEN_WINE wine64)
if(ORLEN_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ORLEN_WINE})
endif()
