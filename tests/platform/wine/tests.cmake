# Under Wine: one prefix for the build folder, its server started by a setup
# fixture and stopped by a cleanup fixture. Wine's background processes would
# otherwise inherit the first test's output pipe and hold CTest up.
set(ORLEN_WINE_PREFIX "" CACHE PATH "Wine prefix of the tests")
set(ORLEN_WINE_DLLPATH "" CACHE PATH "Folder of Wine's i386-windows DLLs")
if(NOT ORLEN_WINE_PREFIX OR NOT ORLEN_WINE_DLLPATH)
    message(FATAL_ERROR "ORLEN_WINE_PREFIX and ORLEN_WINE_DLLPATH must be set")
endif()

set(wine_environment
    WINEPREFIX=${ORLEN_WINE_PREFIX}
    WINEDLLPATH=${ORLEN_WINE_DLLPATH}
    WINEDEBUG=-all)
set(server_script ${CMAKE_CURRENT_LIST_DIR}/wine-server.sh)
add_test(NAME wine.server-start COMMAND sh ${server_script} start ${CMAKE_CROSSCOMPILING_EMULATOR})
add_test(NAME wine.server-stop COMMAND sh ${server_script} stop ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(wine.server-start PROPERTIES
    FIXTURES_SETUP wine_server PASS_REGULAR_EXPRESSION "wine server ready")
set_tests_properties(wine.server-stop PROPERTIES
    FIXTURES_CLEANUP wine_server PASS_REGULAR_EXPRESSION "wine server stopped")
set_tests_properties(${platform_case_tests} PROPERTIES FIXTURES_REQUIRED wine_server)

# A 32-bit program whose DLLs are missing prints nothing and exits 0: the
# success line each test requires catches that.
set(wine_tests wine.server-start wine.server-stop ${platform_case_tests})
set_tests_properties(${wine_tests} PROPERTIES LABELS wine)
foreach(test ${wine_tests})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${wine_environment})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION DISPLAY=unset:)
endforeach()
