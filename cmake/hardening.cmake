# The hardening that Debian's dpkg-buildflags gives its packages (fortified functions, stack
# protector, read-only relocations bound at start), for the optimised builds that get installed.
# The sanitizers and the fuzzer bring their own checks and clash with fortified functions.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT MSVC AND NOT VESQUIN_SANITIZE AND NOT VESQUIN_FUZZ)
    set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
    add_compile_definitions("$<${optimised}:_FORTIFY_SOURCE=2>")
    add_compile_options("$<${optimised}:-fstack-protector-strong;-Werror=format-security>")
    add_link_options("$<${optimised}:LINKER:-z,relro,-z,now>")
endif()
