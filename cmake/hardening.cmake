# The hardening that Debian's dpkg-buildflags gives its packages (fortified functions, stack
# protector, read-only relocations bound at start), for the optimised builds that get
# installed, on the target vesquin_build. The sanitizers and the fuzzer bring their own
# checks and clash with fortified functions.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT MSVC AND NOT VESQUIN_SANITIZE AND NOT VESQUIN_FUZZ)
    set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
    # A compiler or distribution may define its own level already: undefined first, the
    # definition is this one and draws no redefinition warning. Both are options, so that
    # they keep this order on the command line.
    target_compile_options(vesquin_build INTERFACE
        "$<${optimised}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2;-fstack-protector-strong;-Werror=format-security>")
    target_link_options(vesquin_build INTERFACE "$<${optimised}:LINKER:-z,relro,-z,now>")
endif()
