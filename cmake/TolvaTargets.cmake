# Shared helpers for the project's targets.

# tolva_add_library(<name> SOURCES ... [DEPS ...])
# One static library per source directory; the directory's parent folder is the include root,
# so code includes "platform/db/Database.h", "common/config/TolvaIniFile.h" and so on.
function(tolva_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# tolva_add_test(<name> SOURCES ... [DEPS ...])
# A GoogleTest program whose cases become CTest tests. Every test runs with the offscreen Qt
# platform. (gtest_discover_tests passes only one ENVIRONMENT entry through; tests/support finds
# the reference schema through TOLVA_SCHEMA_DIR or the source tree's folder.)
function(tolva_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               TIMEOUT 300)
endfunction()
