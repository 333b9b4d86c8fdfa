# Shared build helpers. Every library and test goes through these so warnings,
# sanitizers and the layer rule stay the same everywhere.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
# Libraries most layers use, found once here so their imported targets are
# visible in every folder.
find_package(OpenSSL 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(nlohmann_json REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(SQLite3 REQUIRED)

if(VANTOR_FUZZ)
  add_custom_target(fuzzers)
endif()

set(VANTOR_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

# vantor_library(NAME [LAYER layer] SOURCES ... [DEPS ...])
# Defines the static library `NAME` whose public headers are found as
# <layer/header.h> from the project root. DEPS are other targets; a project
# target from a higher layer is refused at configure time.
function(vantor_library name)
  cmake_parse_arguments(A "" "LAYER" "SOURCES;DEPS" ${ARGN})
  if(NOT A_LAYER)
    get_filename_component(A_LAYER ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${VANTOR_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  set_target_properties(${name} PROPERTIES VANTOR_LAYER ${A_LAYER})
  list(FIND VANTOR_LAYERS ${A_LAYER} mine)
  foreach(dep IN LISTS A_DEPS)
    if(TARGET ${dep})
      get_target_property(dep_layer ${dep} VANTOR_LAYER)
      if(dep_layer)
        list(FIND VANTOR_LAYERS ${dep_layer} theirs)
        if(theirs GREATER mine)
          message(FATAL_ERROR "${name} (${A_LAYER}) may not use ${dep} (${dep_layer}): layers only use layers below them")
        endif()
      endif()
    endif()
  endforeach()
endfunction()

# vantor_test(NAME SOURCES ... DEPS ... [LABELS ...])
# A GoogleTest executable registered with CTest, one CTest entry per test case.
function(vantor_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  target_compile_options(${name} PRIVATE ${VANTOR_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "unit;${A_LABELS}")
endfunction()

# vantor_fuzzer(NAME SOURCES ... DEPS ... [SECONDS n])
# A libFuzzer target with AddressSanitizer, built only with -DVANTOR_FUZZ=ON
# under clang; a short run of it is registered as a CTest entry labelled
# `fuzz`. (clang 14's UndefinedBehaviorSanitizer cannot compile coroutines,
# so the fuzzing build leaves it out; the asan preset has it.)
function(vantor_fuzzer name)
  cmake_parse_arguments(A "" "SECONDS" "SOURCES;DEPS" ${ARGN})
  if(NOT VANTOR_FUZZ)
    return()
  endif()
  if(NOT A_SECONDS)
    set(A_SECONDS 20)
  endif()
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  add_dependencies(fuzzers ${name})
  add_test(NAME fuzz.${name}
           COMMAND ${name} -max_total_time=${A_SECONDS} -rss_limit_mb=2048 -timeout=10)
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz)
endfunction()
