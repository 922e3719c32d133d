# From the main build: the whole program built for 32-bit Windows into
# build/windows, with Qt and 7-Zip's archive code from tools/windows-deps.sh (./dev test
# passes their paths), and its tests under Wine (label "wine") added to this
# build's tests.
set(ORLEN_WINDOWS_QT "" CACHE PATH "Qt built for 32-bit Windows (tools/windows-deps.sh); empty: no Windows program")
set(ORLEN_7Z_ARCHIVE_LIB "" CACHE FILEPATH "7-Zip's archive code for 32-bit Windows, static (tools/windows-deps.sh)")
if(NOT ORLEN_WINDOWS_QT)
    message(STATUS "Windows program: off (give ORLEN_WINDOWS_QT and ORLEN_7Z_ARCHIVE_LIB from tools/windows-deps.sh)")
    return()
endif()

# The installer's signature (app/CMakeLists.txt, README), passed on.
set(ORLEN_SIGN_PKCS12 "" CACHE FILEPATH "Code-signing certificate with its key (PKCS#12); empty: unsigned")
set(ORLEN_SIGN_PASSWORD_FILE "" CACHE STRING "File holding the PKCS#12 password (- : standard input)")
set(ORLEN_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server (optional)")

include(ExternalProject)
set(windows_build ${CMAKE_BINARY_DIR}/windows)
ExternalProject_Add(windows_program
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${windows_build}
    PREFIX ${CMAKE_BINARY_DIR}/windows-ep
    CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-i686-w64-mingw32.cmake
        -DCMAKE_BUILD_TYPE=Release
        -DORLEN_WINDOWS_QT=${ORLEN_WINDOWS_QT}
        -DORLEN_7Z_ARCHIVE_LIB=${ORLEN_7Z_ARCHIVE_LIB}
        -DORLEN_WINE_PREFIX=${CMAKE_BINARY_DIR}/wine32-prefix
        -DORLEN_DEMO_PACKER=$<TARGET_FILE:lib7z-tool>
        -DORLEN_PAYLOAD_DIR=${ORLEN_PAYLOAD_DIR}
        -DORLEN_SIGN_PKCS12=${ORLEN_SIGN_PKCS12}
        -DORLEN_SIGN_PASSWORD_FILE=${ORLEN_SIGN_PASSWORD_FILE}
        -DORLEN_SIGN_TIMESTAMP_URL=${ORLEN_SIGN_TIMESTAMP_URL}
    DEPENDS lib7z-tool
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${windows_build} -j 2
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")

set(windows_tests ${windows_build}/tests/wine/CTestTestfile.cmake)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/windows-tests.cmake "\
if(EXISTS \"${windows_tests}\")
    include(\"${windows_tests}\")
else()
    add_test(wine.program-not-built \"${CMAKE_COMMAND}\" -E echo \"build first: ${windows_tests} is missing\")
    set_tests_properties(wine.program-not-built PROPERTIES LABELS wine PASS_REGULAR_EXPRESSION \"^never$\")
endif()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/windows-tests.cmake)
