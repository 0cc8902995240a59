# The icon, version information and manifest of the Windows executables, compiled in by
# windres. The icon is drawn from the project's SVG at build time.
enable_language(RC)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)

set(windows_icon ${CMAKE_BINARY_DIR}/vesquin.ico)
set(icon_source ${CMAKE_CURRENT_LIST_DIR}/${VESQUIN_APP_ID}.svg)
# Windows picks the nearest size for lists, the taskbar and each display scale; the largest
# is kept as PNG, as Windows expects it, the small ones as bitmaps, which every reader takes.
set(icon_sizes 16 20 24 32 40 48 64)
set(icon_commands)
set(icon_pngs)
foreach(size IN LISTS icon_sizes ITEMS 256)
    set(png ${CMAKE_BINARY_DIR}/vesquin-icon-${size}.png)
    list(APPEND icon_commands COMMAND ${RSVG_CONVERT} --width ${size} --height ${size}
         --output ${png} ${icon_source})
    if(size EQUAL 256)
        list(APPEND icon_pngs --raw=${png})
    else()
        list(APPEND icon_pngs ${png})
    endif()
endforeach()
add_custom_command(OUTPUT ${windows_icon}
    ${icon_commands}
    COMMAND ${ICOTOOL} --create --output=${windows_icon} ${icon_pngs}
    DEPENDS ${icon_source}
    COMMENT "Drawing the Windows icon"
    VERBATIM)
add_custom_target(windows_icon DEPENDS ${windows_icon})

file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE copyright LIMIT_COUNT 1 REGEX "^Copyright")
set(vendor "Vesquin developers")
set(manifest ${CMAKE_BINARY_DIR}/vesquin.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/vesquin.manifest.in ${manifest} @ONLY)
# The installer, made in a folder of its own, shows the same icon and names.
set(VESQUIN_WINDOWS_ICON ${windows_icon} CACHE INTERNAL "")
set(VESQUIN_VENDOR ${vendor} CACHE INTERNAL "")
set(VESQUIN_COPYRIGHT ${copyright} CACHE INTERNAL "")

# Gives the executable `target` the resources, naming its file as `file_name`.
function(vesquin_windows_resources target file_name)
    set(icon ${windows_icon})
    set(rc ${CMAKE_BINARY_DIR}/${target}.rc)
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/vesquin.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    # windres names no dependencies of its own.
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${windows_icon};${manifest}")
    add_dependencies(${target} windows_icon)
endfunction()
