# Run by the install before it copies anything: adds each folder that the install is about to
# create to a record in the build tree, so that scripts/uninstall.sh removes those folders, and
# no folder that was there before. Reads `folders` (relative to the prefix) and `record`.
# A staged install (DESTDIR, as cpack makes) creates nothing on this machine.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
    return()
endif()
set(created "")
if(EXISTS "${record}")
    file(STRINGS "${record}" created)
endif()
foreach(folder IN LISTS folders)
    set(path "${CMAKE_INSTALL_PREFIX}/${folder}")
    cmake_path(NORMAL_PATH path)
    while(NOT EXISTS "${path}")
        list(APPEND created "${path}")
        cmake_path(GET path PARENT_PATH path)
    endwhile()
endforeach()
list(REMOVE_DUPLICATES created)
list(JOIN created "\n" text)
file(WRITE "${record}" "${text}\n")
