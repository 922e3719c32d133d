# The payload set: five files compiled in uncompressed at the root of the
# resource tree (":/donet.exe", ":/webnet4.5.2.exe", ":/KB2533623.cab",
# ":/tavu.7z", ":/InstallPatch.exe").
#
#   ORLEN_PAYLOAD_DIR set    the real files, under those names, from that folder
#   ORLEN_PAYLOAD_DIR empty  a demo payload made from our stand-ins: the .NET
#                            detector, installer and patch tool, a placeholder
#                            update package, and a tavu.7z holding the Setup.exe
#                            stand-in and a few product files, packed by
#                            lib7z-tool
#
# The setup package is about 100 MiB: rcc's two-pass mode (big resources)
# writes the bytes straight into an object file instead of generated C++.
# Programs get the set with orlen_link_payload(<target>).

set(ORLEN_PAYLOAD_DIR "" CACHE PATH
    "Folder with the five payload files under their resource names; empty: the demo payload")
set(orlen_payload_names donet.exe webnet4.5.2.exe KB2533623.cab tavu.7z InstallPatch.exe)

# The demo payload is always made (tests run the installer on it, also when the
# program embeds the real one), in build/demo-payload.
set(ORLEN_DEMO_PAYLOAD_DIR ${CMAKE_BINARY_DIR}/demo-payload CACHE INTERNAL "The demo payload files")
set(demo ${ORLEN_DEMO_PAYLOAD_DIR})
# Resource name = program target; the file names come from the targets.
set(demo_programs
    donet.exe=standin_donet
    webnet4.5.2.exe=standin_netinstaller
    InstallPatch.exe=standin_installpatch)
set(demo_setup_program standin_setup)
set(demo_packer lib7z-tool)
if(CMAKE_CROSSCOMPILING)
    # The Windows build's lib7z-tool cannot run here: a native one packs.
    set(ORLEN_DEMO_PACKER "" CACHE FILEPATH "lib7z-tool of a native build, to pack the demo payload")
    if(NOT ORLEN_PAYLOAD_DIR AND NOT EXISTS "${ORLEN_DEMO_PACKER}")
        message(FATAL_ERROR "The demo payload of a Windows build needs ORLEN_DEMO_PACKER: "
                            "the lib7z-tool of a native build (or give ORLEN_PAYLOAD_DIR)")
    endif()
    set(demo_packer ${ORLEN_DEMO_PACKER})
endif()

set(demo_outputs)
foreach(pair IN LISTS demo_programs)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 target)
    add_custom_command(OUTPUT ${demo}/${name}
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${demo}/${name}
        DEPENDS ${target} VERBATIM)
    list(APPEND demo_outputs ${demo}/${name})
endforeach()

# The update package is only copied around, never read: any bytes do.
orlen_write_file(${demo}/KB2533623.cab "Placeholder for the update package KB2533623 (demo payload).\n")

# The setup package: the folder Setup with Setup.exe and a few product files.
set(tree ${demo}/tree)
orlen_write_file(${tree}/Setup/readme.txt
    "Orlen client (demo setup package)\r\n\r\nStart Setup.exe to install.\r\n")
orlen_write_file(${tree}/Setup/data/orlen.ini "[client]\r\nversion=${PROJECT_VERSION}\r\nlanguage=auto\r\n")
string(REPEAT "Orlen client data block 0123456789abcdef\n" 4096 client_data)
orlen_write_file(${tree}/Setup/data/client.dat "${client_data}")
add_custom_command(OUTPUT ${demo}/tavu.7z
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${demo_setup_program}> ${tree}/Setup/Setup.exe
    COMMAND ${CMAKE_COMMAND} -E rm -f ${demo}/tavu.7z
    # An absolute source path: the archive holds Setup/... at its top.
    COMMAND ${demo_packer} create ${demo}/tavu.7z ${tree}/Setup
    DEPENDS ${demo_setup_program} ${demo_packer}
            ${tree}/Setup/readme.txt ${tree}/Setup/data/orlen.ini ${tree}/Setup/data/client.dat
    VERBATIM)
list(APPEND demo_outputs ${demo}/KB2533623.cab ${demo}/tavu.7z)
add_custom_target(orlen_demo_payload DEPENDS ${demo_outputs})

if(ORLEN_PAYLOAD_DIR)
    foreach(name IN LISTS orlen_payload_names)
        if(NOT EXISTS "${ORLEN_PAYLOAD_DIR}/${name}")
            message(FATAL_ERROR "The payload folder ORLEN_PAYLOAD_DIR=${ORLEN_PAYLOAD_DIR} has no ${name}")
        endif()
    endforeach()
    set(payload_dir ${ORLEN_PAYLOAD_DIR})
else()
    set(payload_dir ${demo})
endif()

set(payload_qrc ${CMAKE_CURRENT_BINARY_DIR}/payload.qrc)
set(qrc_text "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n    <qresource prefix=\"/\">\n")
foreach(name IN LISTS orlen_payload_names)
    string(APPEND qrc_text "        <file alias=\"${name}\">${payload_dir}/${name}</file>\n")
endforeach()
string(APPEND qrc_text "    </qresource>\n</RCC>\n")
orlen_write_file(${payload_qrc} "${qrc_text}")

# rcc's first pass runs in a target of its own (big_resources_payload), which
# lists the payload files as inputs. Make attaches the rules that make the
# demo files to every target of this folder that lists them, so that target
# must come after orlen_demo_payload: two independent ones would pack tavu.7z
# twice at once, and rcc would read it half written.
qt5_add_big_resources(payload_objects ${payload_qrc} OPTIONS -no-compress)
if(NOT TARGET big_resources_payload)
    message(FATAL_ERROR "qt5_add_big_resources made no target big_resources_payload: "
                        "order the demo payload before rcc another way")
endif()
add_custom_target(orlen_payload DEPENDS ${payload_objects})
if(NOT ORLEN_PAYLOAD_DIR)
    add_dependencies(big_resources_payload orlen_demo_payload)
    add_dependencies(orlen_payload orlen_demo_payload)
endif()
set(ORLEN_PAYLOAD_OBJECTS ${payload_objects} CACHE INTERNAL "Object file of the payload set")

# The object registers the set from a static initialiser, so it is linked as
# an object file (an archive member nobody references would be dropped).
function(orlen_link_payload target)
    get_target_property(dir ${target} SOURCE_DIR)
    set_source_files_properties(${ORLEN_PAYLOAD_OBJECTS} DIRECTORY ${dir}
        PROPERTIES GENERATED TRUE EXTERNAL_OBJECT TRUE)
    target_sources(${target} PRIVATE ${ORLEN_PAYLOAD_OBJECTS})
    add_dependencies(${target} orlen_payload)
endfunction()
