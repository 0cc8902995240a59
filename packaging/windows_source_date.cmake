# CPack runs this before it packs the staged files, after they are signed: with
# SOURCE_DATE_EPOCH set, every staged file and folder gets that time, which the zip and the
# installer store, so that the same sources give the same packages whenever they are built.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    return()
endif()
execute_process(COMMAND find "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" -exec
                touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH} {} +
                COMMAND_ERROR_IS_FATAL ANY)
