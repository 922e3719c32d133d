# Delay-loading for the Windows programs. Windows takes a DLL that is not one
# of its known DLLs from the program's own folder first, so the installer
# imports only known DLLs directly; the others static Qt needs (listed where
# the top CMakeLists.txt calls orlen_delay_load) are delay-loaded instead and platform/win/dllsearch.cpp loads them from the
# system folder. tests/wine/imports.sh checks the result against the known DLLs.
#
# orlen_delay_load(DLL...) makes, for each DLL, a delay-import library from
# the functions of MinGW's import library, as the imported target
# orlen_delay::DLL, and puts it in place of the ordinary import library
# wherever an imported target of this folder (Qt's libraries and plugins)
# names it: right after the Qt libraries and before any ordinary import
# library, the one place on the link line where it takes effect (an ordinary
# import library met first keeps the DLL imported). The delay helper itself is
# in libmingwex.
#
# ld drops the jump stub of an import member when the code calls the function
# through its __imp_ pointer only, as code compiled against the system headers
# does; for a delay import that leaves the pointer at 0. So every stub is
# referenced from the link line (-u, from a response file).

function(orlen_delay_load)
    set(out ${CMAKE_BINARY_DIR}/delayload)
    file(MAKE_DIRECTORY ${out})
    get_filename_component(bin_dir ${CMAKE_CXX_COMPILER} DIRECTORY)
    find_program(ORLEN_MINGW_NM ${ORLEN_MINGW_TRIPLET}-nm HINTS ${bin_dir} REQUIRED)
    find_program(ORLEN_MINGW_DLLTOOL ${ORLEN_MINGW_TRIPLET}-dlltool HINTS ${bin_dir} REQUIRED)
    get_directory_property(imported IMPORTED_TARGETS)
    foreach(dll ${ARGN})
        string(TOLOWER ${dll} dll)
        find_library(import_${dll} NAMES ${dll} NO_CACHE REQUIRED)
        set(delay_lib ${out}/lib${dll}_delay.a)
        set(keep ${out}/${dll}.keep)
        if(NOT EXISTS ${delay_lib} OR ${import_${dll}} IS_NEWER_THAN ${delay_lib})
            execute_process(COMMAND ${ORLEN_MINGW_NM} -g --defined-only ${import_${dll}}
                            OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
            # "00000000 T _GetFileVersionInfoSizeW@8": the function's stub
            # with its stdcall decoration, which the import drops (dlltool -k).
            string(REGEX MATCHALL "[0-9a-f]+ T _[^\n]+" functions "${symbols}")
            list(TRANSFORM functions REPLACE "^[0-9a-f]+ T _" "")
            if(NOT functions)
                message(FATAL_ERROR "No functions found in ${import_${dll}}")
            endif()
            list(JOIN functions "\n" names)
            file(WRITE ${out}/${dll}.def "LIBRARY ${dll}.dll\nEXPORTS\n${names}\n")
            list(TRANSFORM functions PREPEND "-u _")
            list(JOIN functions "\n" names)
            file(WRITE ${keep} "${names}\n")
            execute_process(COMMAND ${ORLEN_MINGW_DLLTOOL} -k -d ${out}/${dll}.def -y ${delay_lib}
                            COMMAND_ERROR_IS_FATAL ANY)
        endif()
        add_library(orlen_delay::${dll} STATIC IMPORTED GLOBAL)
        set_target_properties(orlen_delay::${dll} PROPERTIES
            IMPORTED_LOCATION ${delay_lib}
            INTERFACE_LINK_OPTIONS "LINKER:@${keep}")

        # Qt names it by its import library's path (or as -lNAME, NAME), in
        # any case, inside a generator expression that holds a list:
        # "$<1:/usr/.../libmpr.a", ".../libversion.a", ".../libwinmm.a>".
        string(TOUPPER ${dll} upper)
        string(LENGTH ${dll} n)
        math(EXPR last "${n} - 1")
        set(name "")
        foreach(i RANGE ${last})
            string(SUBSTRING ${dll} ${i} 1 lower_c)
            string(SUBSTRING ${upper} ${i} 1 upper_c)
            string(APPEND name "[${lower_c}${upper_c}]")
        endforeach()
        set(path_form "^(\\$<.*:)?([^:<>]*[/\\\\])?(lib)?${name}(\\.dll)?(\\.a|\\.lib)?(>*)$")
        set(flag_form "^(\\$<.*:)?-l${name}(>*)$")
        foreach(target ${imported})
            get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
            if(NOT links)
                continue()
            endif()
            set(changed "")
            foreach(item ${links})
                if(item MATCHES "${path_form}")
                    set(item "${CMAKE_MATCH_1}orlen_delay::${dll}${CMAKE_MATCH_6}")
                elseif(item MATCHES "${flag_form}")
                    set(item "${CMAKE_MATCH_1}orlen_delay::${dll}${CMAKE_MATCH_2}")
                endif()
                list(APPEND changed "${item}")
            endforeach()
            set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${changed}")
        endforeach()
    endforeach()
endfunction()
