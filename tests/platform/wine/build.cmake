# From the main build: configure and build wine/ for 32-bit Windows into
# build/wine and add its tests (label "wine") to this build's tests.
set(ORLEN_WINE_TESTS AUTO CACHE STRING
    "Run the platform cases under Wine: ON, OFF or AUTO (when compiler, Wine and DLLs are there)")
set(ORLEN_WINE_DLLPATH /usr/lib/i386-linux-gnu/wine CACHE PATH
    "Folder of Wine's 32-bit DLLs (package libwine:i386, which wine32:i386 brings)")
if(ORLEN_WINE_TESTS STREQUAL "OFF")
    return()
endif()

find_program(ORLEN_MINGW_CXX i686-w64-mingw32-g++-posix)
find_program(ORLEN_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(ORLEN_WINE64 wine64)
set(missing)
if(NOT ORLEN_MINGW_CXX)
    list(APPEND missing "i686-w64-mingw32-g++-posix (package g++-mingw-w64-i686-posix)")
endif()
if(NOT ORLEN_WINE64)
    list(APPEND missing "wine64 (package wine64)")
endif()
if(NOT EXISTS ${ORLEN_WINE_DLLPATH}/i386-windows/kernel32.dll)
    list(APPEND missing "Wine's 32-bit DLLs in ${ORLEN_WINE_DLLPATH}")
endif()
if(missing)
    list(JOIN missing ", " missing)
    if(ORLEN_WINE_TESTS STREQUAL "ON")
        message(FATAL_ERROR "Platform cases under Wine: missing ${missing}")
    endif()
    message(STATUS "Platform cases under Wine: off, missing ${missing}")
    return()
endif()

include(ExternalProject)
set(wine_build ${CMAKE_BINARY_DIR}/wine)
ExternalProject_Add(platform_windows
    SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/wine
    BINARY_DIR ${wine_build}
    PREFIX ${CMAKE_BINARY_DIR}/wine-ep
    CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-i686-w64-mingw32.cmake
        -DCMAKE_BUILD_TYPE=Release
        -DORLEN_WINE_PREFIX=${CMAKE_BINARY_DIR}/wine-prefix
        -DORLEN_WINE_DLLPATH=${ORLEN_WINE_DLLPATH}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${wine_build} -j 2
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")

# CTest reads the Windows build's test list when it runs; until that build
# exists a failing stand-in test says so.
set(wine_tests ${wine_build}/cases/CTestTestfile.cmake)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/wine-tests.cmake "\
if(EXISTS \"${wine_tests}\")
    include(\"${wine_tests}\")
else()
    add_test(wine.not-built \"${CMAKE_COMMAND}\" -E echo \"build first: ${wine_tests} is missing\")
    set_tests_properties(wine.not-built PROPERTIES LABELS wine PASS_REGULAR_EXPRESSION \"^never$\")
endif()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/wine-tests.cmake)
