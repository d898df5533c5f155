# Compiler flags shared by the main build and the fuzz build (tests/fuzz),
# so that both compile the converter's library the same way:
#   KESTRAN_SANITIZE  AddressSanitizer and UndefinedBehaviorSanitizer
#   KESTRAN_FUZZ      also libFuzzer's coverage instrumentation (clang only);
#                     the fuzz targets add -fsanitize=fuzzer when they link
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

option(KESTRAN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KESTRAN_FUZZ "Instrument for libFuzzer (implies KESTRAN_SANITIZE)" OFF)

add_compile_options(-Wall -Wextra)
if(KESTRAN_SANITIZE OR KESTRAN_FUZZ)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    # g++ 12 reports false "may be used uninitialized" warnings inside
    # libstdc++'s <regex> when the sanitizers instrument it.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options(-Wno-maybe-uninitialized)
    endif()
endif()
if(KESTRAN_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
