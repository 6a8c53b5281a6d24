# The checks of the factory wavetables and scales (tests/tools/factory_gen):
# a program of their own that reads the packages the build made, through the
# instrument's own readers. Included from tests/CMakeLists.txt before the
# engine's test program takes the remaining files.
set(FACTORY_TABLES_TEST_REGEX "/tests/tools/factory_gen/.*_test\\.cpp$")
set(FACTORY_TABLES_TEST_SOURCES ${ENGINE_TEST_SOURCES})
list(FILTER FACTORY_TABLES_TEST_SOURCES INCLUDE REGEX "${FACTORY_TABLES_TEST_REGEX}")
list(FILTER ENGINE_TEST_SOURCES EXCLUDE REGEX "${FACTORY_TABLES_TEST_REGEX}")
add_executable(factory_tables_tests ${FACTORY_TABLES_TEST_SOURCES}
  ${PROJECT_SOURCE_DIR}/tools/factory_gen/scales.cpp
  ${PROJECT_SOURCE_DIR}/tools/texture_gen/canvas.cpp)
target_include_directories(factory_tables_tests PRIVATE ${PROJECT_SOURCE_DIR}/tools)
target_link_libraries(factory_tables_tests PRIVATE tesselune_engine PkgConfig::SNDFILE PkgConfig::FFTW3F PkgConfig::PNG
  PkgConfig::FREETYPE GTest::gtest_main)
target_compile_options(factory_tables_tests PRIVATE ${TSL2_WARNINGS} -O1)
target_compile_definitions(factory_tables_tests PRIVATE TSL2_FACTORY_DIR="${TSL2_FACTORY_DIR}"
  TSL2_FACTORY_GEN="$<TARGET_FILE:factory_gen>" TSL2_ARTEFACT_DIR="${TSL2_ARTEFACT_DIR}"
  TSL2_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(factory_tables_tests factory_wavetables factory_scales)
gtest_discover_tests(factory_tables_tests DISCOVERY_TIMEOUT 60)
