# The Windows installer: 64-bit NSIS, for all users or for the current user alone, from the
# project's own script (nsis/NSIS.template.in); and a zip of the same files beside it.
install(TARGETS vesquin_console RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME Vesquin)
set(CPACK_PACKAGE_VENDOR "${vendor}")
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
set(CPACK_NSIS_MUI_ICON ${windows_icon})
set(CPACK_NSIS_MUI_UNIICON ${windows_icon})
set(CPACK_NSIS_URL_INFO_ABOUT "${VESQUIN_HOMEPAGE_URL}")
set(CPACK_VESQUIN_COPYRIGHT "${copyright}")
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
