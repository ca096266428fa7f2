# vyr_fuzz_target(NAME SOURCES ... DEPENDS ... FLAGS ... RUN ...): a libFuzzer target built with
# clang (whatever the host compiler) under ASan and UBSan, and a CTest entry that runs it
# briefly with the RUN command line (the binary's path is appended). Left out, with a note,
# where clang cannot link a fuzzer.
find_program(VYR_FUZZ_CLANGXX NAMES clang++-14 clang++)
if(VYR_FUZZ_CLANGXX)
  set(probe ${PROJECT_BINARY_DIR}/fuzz_probe.cpp)
  file(WRITE ${probe} "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
  execute_process(COMMAND ${VYR_FUZZ_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe}
                          -o ${PROJECT_BINARY_DIR}/fuzz_probe
                  RESULT_VARIABLE VYR_FUZZ_PROBE_RESULT OUTPUT_QUIET ERROR_QUIET)
endif()

function(vyr_fuzz_target NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;FLAGS;RUN" ${ARGN})
  if(NOT VYR_FUZZ_CLANGXX OR NOT VYR_FUZZ_PROBE_RESULT EQUAL 0)
    message(STATUS "clang++ with libFuzzer not found: the fuzz target ${NAME} is not built")
    return()
  endif()
  set(binary ${PROJECT_BINARY_DIR}/fuzz/${NAME})
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  add_custom_command(OUTPUT ${binary}
    COMMAND ${VYR_FUZZ_CLANGXX} -std=c++20 -g -O1 -Wall -Wextra -Werror
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
            -I${PROJECT_SOURCE_DIR} ${ARG_SOURCES} ${ARG_FLAGS} -o ${binary}
    DEPENDS ${ARG_SOURCES} ${ARG_DEPENDS}
    COMMENT "Building the fuzz target ${NAME}")
  add_custom_target(${NAME} ALL DEPENDS ${binary})
  add_test(NAME ${NAME} COMMAND ${ARG_RUN} ${binary})
endfunction()
