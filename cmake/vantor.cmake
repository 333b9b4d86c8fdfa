# Shared build helpers. Every library and test goes through these so warnings,
# sanitizers and the layer rule stay the same everywhere.

# VANTOR_PLATFORM_CHECK builds only what needs no library beyond the C++
# runtime and header-only ones: base (without its ICU folding) and the host's
# platform, guard and file modules with their tests. It is the quick check of
# a platform layer, above all the Windows one cross-built and run under Wine
# (scripts/test-windows).
option(VANTOR_PLATFORM_CHECK "Build only base and the host's platform and file modules" OFF)
if(VANTOR_PLATFORM_CHECK)
  set(VANTOR_ONLY base host CACHE STRING "" FORCE)
  set(VANTOR_DESKTOP OFF CACHE BOOL "" FORCE)
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
if(CMAKE_CROSSCOMPILING)
  include(${CMAKE_CURRENT_LIST_DIR}/cross-deps.cmake)
else()
  find_package(GTest REQUIRED)
endif()
# Libraries most layers use, found once here so their imported targets are
# visible in every folder.
find_package(nlohmann_json REQUIRED)
find_package(Boost 1.74 REQUIRED)
if(NOT VANTOR_PLATFORM_CHECK)
  find_package(OpenSSL 3 REQUIRED)
  find_package(ICU REQUIRED COMPONENTS uc i18n)
  find_package(ZLIB REQUIRED)
  find_package(SQLite3 REQUIRED)
endif()

if(VANTOR_FUZZ)
  add_custom_target(fuzzers)
endif()

set(VANTOR_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

# vantor_library(NAME [LAYER layer] [ROOM room] SOURCES ... [DEPS ...])
# Defines the library `NAME` whose public headers are found as
# <layer/header.h> from the project root (a library without sources is an
# interface library: headers only). DEPS are other targets; a project target
# from a higher layer is refused at configure time. A layer may be divided
# into rooms, ordered by the list VANTOR_ROOMS_<layer> (lowest first); within
# the layer a room may use only the rooms before it, checked the same way.
function(vantor_library name)
  cmake_parse_arguments(A "" "LAYER;ROOM" "SOURCES;DEPS" ${ARGN})
  if(NOT A_LAYER)
    get_filename_component(A_LAYER ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  endif()
  if(NOT A_LAYER IN_LIST VANTOR_LAYERS)
    message(FATAL_ERROR "${name}: ${A_LAYER} is not a layer (VANTOR_LAYERS: ${VANTOR_LAYERS})")
  endif()
  if(A_ROOM AND NOT A_ROOM IN_LIST VANTOR_ROOMS_${A_LAYER})
    message(FATAL_ERROR "${name}: ${A_ROOM} is not a room of ${A_LAYER} (VANTOR_ROOMS_${A_LAYER}: ${VANTOR_ROOMS_${A_LAYER}})")
  endif()
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_compile_options(${name} PRIVATE ${VANTOR_WARNINGS})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
  set_target_properties(${name} PROPERTIES VANTOR_LAYER ${A_LAYER})
  if(A_ROOM)
    set_target_properties(${name} PROPERTIES VANTOR_ROOM ${A_ROOM})
  endif()
  list(FIND VANTOR_LAYERS ${A_LAYER} mine)
  list(FIND VANTOR_ROOMS_${A_LAYER} "${A_ROOM}" my_room)
  foreach(dep IN LISTS A_DEPS)
    if(NOT TARGET ${dep})
      continue()
    endif()
    get_target_property(dep_layer ${dep} VANTOR_LAYER)
    if(NOT dep_layer)
      continue()
    endif()
    list(FIND VANTOR_LAYERS ${dep_layer} theirs)
    if(theirs GREATER mine)
      message(FATAL_ERROR "${name} (${A_LAYER}) may not use ${dep} (${dep_layer}): layers only use layers below them")
    endif()
    if(theirs EQUAL mine)
      get_target_property(dep_room ${dep} VANTOR_ROOM)
      if(dep_room AND A_ROOM)
        list(FIND VANTOR_ROOMS_${A_LAYER} ${dep_room} their_room)
        if(their_room GREATER_EQUAL my_room AND NOT dep_room STREQUAL A_ROOM)
          message(FATAL_ERROR "${name} (${A_LAYER}/${A_ROOM}) may not use ${dep} (${A_LAYER}/${dep_room}): rooms only use rooms below them")
        endif()
      elseif(dep_room AND NOT A_ROOM)
        # A whole-layer target (such as the layer's umbrella) may use any room.
      elseif(A_ROOM AND NOT dep_room)
        message(FATAL_ERROR "${name} (${A_LAYER}/${A_ROOM}) may not use ${dep}: inside ${A_LAYER} a room uses only rooms")
      endif()
    endif()
  endforeach()
endfunction()

# vantor_folder(NAME [DIR dir] [LAYER layer] [ROOM room] [DEPS ...]
#               [TEST_DEPS ...] [TEST_LABELS ...] [EXCLUDE regex ...]
#               [FUZZ_SECONDS n])
# A folder built by convention, sub-folders included: every x.cc joins the
# library NAME, every x_test.cc the test executable NAME_test (linked with
# NAME and TEST_DEPS) and every x_fuzz.cc becomes a libFuzzer target x_fuzz.
# Files whose path matches an EXCLUDE pattern are left to the caller. DIR
# defaults to the current folder; FUZZ_SECONDS is each fuzzer's short run.
function(vantor_folder name)
  cmake_parse_arguments(A "" "DIR;LAYER;ROOM;FUZZ_SECONDS" "DEPS;TEST_DEPS;TEST_LABELS;EXCLUDE" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${A_DIR}/*.cc)
  foreach(pattern IN LISTS A_EXCLUDE)
    list(FILTER all EXCLUDE REGEX "${pattern}")
  endforeach()
  set(sources ${all})
  list(FILTER sources EXCLUDE REGEX "_(test|fuzz|bench)\\.cc$")
  set(tests ${all})
  list(FILTER tests INCLUDE REGEX "_test\\.cc$")
  set(fuzzers ${all})
  list(FILTER fuzzers INCLUDE REGEX "_fuzz\\.cc$")
  set(layer_args)
  if(A_LAYER)
    list(APPEND layer_args LAYER ${A_LAYER})
  endif()
  if(A_ROOM)
    list(APPEND layer_args ROOM ${A_ROOM})
  endif()
  vantor_library(${name} ${layer_args} SOURCES ${sources} DEPS ${A_DEPS})
  if(tests)
    vantor_test(${name}_test SOURCES ${tests} DEPS ${name} ${A_TEST_DEPS} LABELS ${A_TEST_LABELS})
  endif()
  foreach(src IN LISTS fuzzers)
    get_filename_component(stem ${src} NAME_WE)
    if(A_FUZZ_SECONDS)
      vantor_fuzzer(${stem} SOURCES ${src} DEPS ${name} ${A_TEST_DEPS} SECONDS ${A_FUZZ_SECONDS})
    else()
      vantor_fuzzer(${stem} SOURCES ${src} DEPS ${name} ${A_TEST_DEPS})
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
