# CPack runs this before it packs the staged files and again after it has made each
# package: it signs the programs, then the installer, with Authenticode, when the
# environment names a certificate. Without one, everything stays unsigned.
#   VESQUIN_SIGN_PKCS12          the certificate with its private key, as a PKCS#12 file
#   VESQUIN_SIGN_PASSWORD_FILE   a file holding that file's password (none if unset)
#   VESQUIN_SIGN_TIMESTAMP_URL   an RFC 3161 time-stamping service (none if unset)
# The password is read from a file, never given on a command line that others can see.
# The uninstaller is written by the installer as it runs, from a copy that NSIS makes while
# it builds the installer: NSIS has this script sign that copy (!uninstfinalize in the file
# that the installer's script includes), given VESQUIN_SIGN_FILE.
set(sign_uninstaller "${CPACK_TOPLEVEL_DIRECTORY}/sign_uninstaller.nsh")
if(NOT DEFINED ENV{VESQUIN_SIGN_PKCS12})
    if(CPACK_TOPLEVEL_DIRECTORY)
        file(REMOVE "${sign_uninstaller}")
    endif()
    return()
endif()
find_program(OSSLSIGNCODE osslsigncode REQUIRED)

if(DEFINED VESQUIN_SIGN_FILE)
    set(files ${VESQUIN_SIGN_FILE})
elseif(DEFINED CPACK_PACKAGE_FILES)
    list(FILTER CPACK_PACKAGE_FILES INCLUDE REGEX "\\.exe$")
    set(files ${CPACK_PACKAGE_FILES})
else()
    file(GLOB_RECURSE files "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe"
         "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.com")
    file(WRITE "${sign_uninstaller}"
        "!uninstfinalize '\"${CMAKE_COMMAND}\" \"-DCPACK_PACKAGE_NAME=${CPACK_PACKAGE_NAME}\" "
        "\"-DCPACK_NSIS_URL_INFO_ABOUT=${CPACK_NSIS_URL_INFO_ABOUT}\" \"-DVESQUIN_SIGN_FILE=%1\" "
        "-P \"${CMAKE_CURRENT_LIST_FILE}\"' = 0\n")
endif()

set(options -pkcs12 "$ENV{VESQUIN_SIGN_PKCS12}" -h sha256 -n "${CPACK_PACKAGE_NAME}")
if(CPACK_NSIS_URL_INFO_ABOUT)
    list(APPEND options -i "${CPACK_NSIS_URL_INFO_ABOUT}")
endif()
if(DEFINED ENV{VESQUIN_SIGN_PASSWORD_FILE})
    list(APPEND options -readpass "$ENV{VESQUIN_SIGN_PASSWORD_FILE}")
endif()
if(DEFINED ENV{VESQUIN_SIGN_TIMESTAMP_URL})
    list(APPEND options -ts "$ENV{VESQUIN_SIGN_TIMESTAMP_URL}")
endif()
# The same sources and certificate then give the same signed bytes.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    list(APPEND options -time "$ENV{SOURCE_DATE_EPOCH}")
endif()

foreach(file IN LISTS files)
    execute_process(COMMAND ${OSSLSIGNCODE} sign ${options} -in "${file}" -out "${file}.signed"
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(RENAME "${file}.signed" "${file}")
    message(STATUS "Signed ${file}")
endforeach()
