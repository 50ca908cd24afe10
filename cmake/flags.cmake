# One set of strict flags, carried by every target of the project through zendra_flags.
add_library(zendra_flags INTERFACE)
target_compile_options(zendra_flags INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion $<$<BOOL:${ZENDRA_WERROR}>:-Werror>)
# GCC 12 reports -Wrestrict inside std::string assignments at -O3 where nothing overlaps.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(zendra_flags INTERFACE -Wno-restrict)
endif()
target_compile_definitions(zendra_flags INTERFACE $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)

set(_sanitizers "")
if(ZENDRA_ASAN)
    list(APPEND _sanitizers address)
endif()
if(ZENDRA_UBSAN)
    list(APPEND _sanitizers undefined)
endif()
if(_sanitizers)
    list(JOIN _sanitizers "," _san)
    target_compile_options(zendra_flags INTERFACE -fsanitize=${_san} -fno-omit-frame-pointer
        -fno-sanitize-recover=all)
    target_link_options(zendra_flags INTERFACE -fsanitize=${_san})
    # GCC 12 loses track of initialisation through the sanitizers' instrumentation and reports
    # std::regex's own members as maybe uninitialised; the plain build keeps the check.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(zendra_flags INTERFACE -Wno-maybe-uninitialized)
    endif()
endif()

if(ZENDRA_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "ZENDRA_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
    endif()
    target_compile_options(zendra_flags INTERFACE -fsanitize=fuzzer-no-link,address,undefined
        -fno-omit-frame-pointer)
    target_link_options(zendra_flags INTERFACE -fsanitize=address,undefined)
endif()
