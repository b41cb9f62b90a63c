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
# platform, and its main (tests/support/TestMain.cpp) clears the operator's settings first.
# (gtest_discover_tests passes only one ENVIRONMENT entry through; tests/support finds the
# reference schema through TOLVA_SCHEMA_DIR or the source tree's folder.)
function(tolva_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock tolva_test_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # NO_PRETTY_VALUES: a case is named by its suite's name generator, never by the printed bytes
  # of its parameter, so that its name is the same from build to build.
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               TIMEOUT 300)
endfunction()
