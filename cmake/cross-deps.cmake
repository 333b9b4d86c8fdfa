# Libraries a cross build takes from the build machine's Debian packages
# because they are the same for every target: the header-only ones (Boost,
# nlohmann-json; with VANTOR_PLATFORM_CHECK also ICU's header macros) and
# GoogleTest, compiled from Debian's sources with the cross compiler.
#
# The headers are reached through a folder of links, so the target's include
# path never sees the build machine's /usr/include (its C library headers
# would shadow the target's).
set(VANTOR_CROSS_HEADERS ${PROJECT_BINARY_DIR}/cross-headers)
file(MAKE_DIRECTORY ${VANTOR_CROSS_HEADERS})
set(linked boost nlohmann)
if(VANTOR_PLATFORM_CHECK)
  list(APPEND linked unicode)
endif()
foreach(dir IN LISTS linked)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/bootstrap")
  endif()
  if(NOT EXISTS ${VANTOR_CROSS_HEADERS}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${VANTOR_CROSS_HEADERS}/${dir} SYMBOLIC)
  endif()
endforeach()

# Config files for find_package(Boost) and find_package(nlohmann_json), so
# the folders' own find_package calls work unchanged.
file(READ /usr/include/boost/version.hpp boost_version_hpp)
string(REGEX MATCH "#define BOOST_VERSION ([0-9]+)" _ ${boost_version_hpp})
math(EXPR boost_major "${CMAKE_MATCH_1} / 100000")
math(EXPR boost_minor "${CMAKE_MATCH_1} / 100 % 1000")
math(EXPR boost_patch "${CMAKE_MATCH_1} % 100")
set(config_dir ${PROJECT_BINARY_DIR}/cross-config)
foreach(package Boost nlohmann_json)
  if(package STREQUAL Boost)
    set(target Boost::headers)
    set(version ${boost_major}.${boost_minor}.${boost_patch})
  else()
    set(target nlohmann_json::nlohmann_json)
    set(version 3.11.2)
  endif()
  file(WRITE ${config_dir}/${package}/${package}Config.cmake
    "if(NOT TARGET ${target})\n"
    "  add_library(${target} INTERFACE IMPORTED GLOBAL)\n"
    "  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${VANTOR_CROSS_HEADERS}\n"
    "    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${VANTOR_CROSS_HEADERS})\n"
    "endif()\n")
  file(WRITE ${config_dir}/${package}/${package}ConfigVersion.cmake
    "set(PACKAGE_VERSION ${version})\n"
    "if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)\n"
    "  set(PACKAGE_VERSION_COMPATIBLE FALSE)\n"
    "else()\n"
    "  set(PACKAGE_VERSION_COMPATIBLE TRUE)\n"
    "endif()\n")
  set(${package}_DIR ${config_dir}/${package} CACHE PATH "" FORCE)
endforeach()
# The config files above are found by their _DIR variables, outside the
# target's root path.
set(Boost_NO_BOOST_CMAKE OFF)

if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()
