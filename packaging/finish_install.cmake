# Run by the install after it has copied everything. Writes the list of installed files for
# scripts/uninstall.sh beside the folder record (cpack overwrites install_manifest.txt with its
# staged paths, so that list is not safe to remove files by), and refreshes the caches through
# which the desktop finds the file type and the programs that open it; the Debian package
# leaves those to its triggers. Reads `datadir` (relative to the prefix) and `files`.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
    return()
endif()
list(JOIN CMAKE_INSTALL_MANIFEST_FILES "\n" text)
file(WRITE "${files}" "${text}\n")

set(share "${CMAKE_INSTALL_PREFIX}/${datadir}")
find_program(update_mime update-mime-database)
find_program(update_desktop update-desktop-database)
if(update_mime)
    execute_process(COMMAND "${update_mime}" "${share}/mime" OUTPUT_QUIET ERROR_QUIET)
endif()
if(update_desktop)
    execute_process(COMMAND "${update_desktop}" "${share}/applications" OUTPUT_QUIET ERROR_QUIET)
endif()
