# The compiler and linker flags of the project's own targets, as two INTERFACE targets that
# each of them links (vesquin_use_flags, called at the end of the top CMakeLists.txt).
# Nothing is set for the whole tree, so imported and generated targets keep their own flags.

# Warnings, and with VESQUIN_WERROR warnings as errors.
add_library(vesquin_warnings INTERFACE)
if(MSVC)
    target_compile_options(vesquin_warnings INTERFACE /W4 $<$<BOOL:${VESQUIN_WERROR}>:/WX>)
else()
    target_compile_options(vesquin_warnings INTERFACE -Wall -Wextra
        $<$<BOOL:${VESQUIN_WERROR}>:-Werror>)
endif()
# GCC 12 at -O3 wrongly warns of overlapping copies in std::string's operator+ (GCC bug
# 105329), which the Windows build's tests meet.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(vesquin_warnings INTERFACE $<$<CONFIG:Release>:-Wno-restrict>)
endif()

# How the code is built: under the sanitizers, with Debian's hardening, and on Windows with
# the C and C++ runtimes linked in, so that the programs need none of MinGW's DLLs.
add_library(vesquin_build INTERFACE)
if(VESQUIN_SANITIZE)
    target_compile_options(vesquin_build INTERFACE -fsanitize=address,undefined
        -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(vesquin_build INTERFACE -fsanitize=address,undefined)
endif()
# The Windows headers without their min and max macros, which break std::min and
# std::numeric_limits, and without the parts of the API the programs never use.
if(WIN32)
    target_compile_definitions(vesquin_build INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN)
endif()
# The linker's time stamp in a program's header would make each build's bytes differ.
if(MINGW)
    target_link_options(vesquin_build INTERFACE -static LINKER:--no-insert-timestamp)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/hardening.cmake)

# Links both to every target that compiles code in `folder` and below.
function(vesquin_use_flags folder)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            target_link_libraries(${target} PRIVATE vesquin_warnings vesquin_build)
        endif()
    endforeach()
    get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    foreach(subfolder IN LISTS folders)
        vesquin_use_flags(${subfolder})
    endforeach()
endfunction()
