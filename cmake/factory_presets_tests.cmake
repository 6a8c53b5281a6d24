# The tests over every factory preset: they read the package the build makes,
# so they run after the factory_presets target.
add_executable(factory_presets_tests ${CMAKE_CURRENT_SOURCE_DIR}/factory/presets_quality_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/factory/presets_hands_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/factory/presets_round_trip_test.cpp)
if(TSL2_SANITIZE MATCHES "address")
  target_sources(factory_presets_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/factory/sanitizer_options.cpp)
endif()
target_include_directories(factory_presets_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
target_link_libraries(factory_presets_tests PRIVATE factory_presets_play PkgConfig::EBUR128 PkgConfig::FREETYPE
  GTest::gtest_main)
target_compile_options(factory_presets_tests PRIVATE ${TSL2_WARNINGS})
target_compile_definitions(factory_presets_tests PRIVATE
  TSL2_FACTORY_PRESETS="${TSL2_FACTORY_PRESETS}"
  TSL2_FACTORY_WAVETABLES_CONTENT="${TSL2_FACTORY_DIR}/orvenmark.wavetables.factory.ovp/content"
  TSL2_LABEL_FONT="${PROJECT_SOURCE_DIR}/assets/fonts/DejaVuSans.ttf"
  TSL2_ARTEFACT_DIR="${TSL2_ARTEFACT_DIR}")
add_dependencies(factory_presets_tests factory_presets)
gtest_discover_tests(factory_presets_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 1500)
