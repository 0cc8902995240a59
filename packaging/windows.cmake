# The Windows installer: 64-bit NSIS, for all users or for the current user alone, from the
# project's own script (nsis/NSIS.template.in); and a zip of the same files beside it.
install(TARGETS vesquin_console RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME Vesquin)
set(CPACK_PACKAGE_VENDOR "${VESQUIN_VENDOR}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Vesquin)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Vesquin)
set(CPACK_PACKAGE_FILE_NAME vesquin-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_MODULE_PATH ${CMAKE_CURRENT_SOURCE_DIR}/nsis)
# CPack's installer is 32-bit unless told otherwise, and a 32-bit installer would put a
# 64-bit program under "Program Files (x86)" and its uninstall entry in the 32-bit registry.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_PACKAGE_NAME Vesquin)
set(CPACK_NSIS_DISPLAY_NAME Vesquin)
set(CPACK_NSIS_MUI_ICON ${VESQUIN_WINDOWS_ICON})
set(CPACK_NSIS_MUI_UNIICON ${VESQUIN_WINDOWS_ICON})
# No address rather than one that leads nowhere (.invalid is reserved for that).
if(NOT VESQUIN_HOMEPAGE_URL MATCHES "\\.invalid(/|$)")
    set(CPACK_NSIS_URL_INFO_ABOUT "${VESQUIN_HOMEPAGE_URL}")
endif()
# The picture of the Welcome and Finish pages: the program's icon, drawn at build time.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(finish_icon ${CMAKE_BINARY_DIR}/vesquin-finish-icon.png)
set(finish_bitmap ${CMAKE_BINARY_DIR}/vesquin-finish.bmp)
add_custom_command(OUTPUT ${finish_bitmap}
    COMMAND ${RSVG_CONVERT} --width 128 --height 128 --output ${finish_icon}
        ${PROJECT_SOURCE_DIR}/packaging/${VESQUIN_APP_ID}.svg
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/finish_bitmap.py ${finish_icon}
        ${finish_bitmap}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${VESQUIN_APP_ID}.svg
        ${CMAKE_CURRENT_LIST_DIR}/finish_bitmap.py
    COMMENT "Drawing the installer's page picture"
    VERBATIM)
add_custom_target(windows_finish_bitmap ALL DEPENDS ${finish_bitmap})
set(CPACK_VESQUIN_FINISH_BITMAP ${finish_bitmap})
set(CPACK_VESQUIN_COPYRIGHT "${VESQUIN_COPYRIGHT}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/windows_sign.cmake
    ${CMAKE_CURRENT_SOURCE_DIR}/windows_source_date.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/windows_sign.cmake)
include(CPack)

if(BUILD_TESTING)
    add_test(NAME packaging.windows_resources
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows_resources_test.sh ${PROJECT_VERSION}
                $<TARGET_FILE:vesquin> $<TARGET_FILE:vesquin_console>)
    add_test(NAME packaging.windows_signing
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows_signing_test.sh ${CMAKE_BINARY_DIR}
                ${PROJECT_VERSION})
    add_test(NAME packaging.windows_reproducible
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows_reproducible_test.sh ${CMAKE_BINARY_DIR}
                ${PROJECT_VERSION})
    set_tests_properties(packaging.windows_resources packaging.windows_signing
        packaging.windows_reproducible PROPERTIES LABELS "packaging;windows" TIMEOUT 300)
endif()
if(BUILD_TESTING AND VESQUIN_WINE)
    add_test(NAME packaging.windows_installer
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows_installer_test.sh ${CMAKE_BINARY_DIR}
                ${PROJECT_VERSION})
    set_tests_properties(packaging.windows_installer PROPERTIES
        LABELS "packaging;windows;x11" SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
