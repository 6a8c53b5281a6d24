# The factory wavetables and scales: the generator writes both packages into
# the build tree's "factory" folder from the recipes and definitions in
# tools/factory_gen.

add_executable(factory_gen
  ${PROJECT_SOURCE_DIR}/tools/factory_gen/main.cpp
  ${PROJECT_SOURCE_DIR}/tools/factory_gen/spectrum.cpp
  ${PROJECT_SOURCE_DIR}/tools/factory_gen/wavetables.cpp
  ${PROJECT_SOURCE_DIR}/tools/factory_gen/scales.cpp)
target_link_libraries(factory_gen PRIVATE Threads::Threads)
target_compile_options(factory_gen PRIVATE ${TSL2_WARNINGS})

set(TSL2_FACTORY_DIR ${PROJECT_BINARY_DIR}/factory)
set(TSL2_FACTORY_WAVETABLES ${TSL2_FACTORY_DIR}/orvenmark.wavetables.factory.ovp)
set(TSL2_FACTORY_SCALES ${TSL2_FACTORY_DIR}/orvenmark.scales.factory.ovp)
add_custom_command(OUTPUT ${TSL2_FACTORY_WAVETABLES}/manifest.json
  COMMAND factory_gen wavetables ${TSL2_FACTORY_DIR}
  DEPENDS factory_gen
  COMMENT "Making the factory wavetables"
  VERBATIM)
add_custom_target(factory_wavetables DEPENDS ${TSL2_FACTORY_WAVETABLES}/manifest.json)
add_custom_command(OUTPUT ${TSL2_FACTORY_SCALES}/manifest.json
  COMMAND factory_gen scales ${TSL2_FACTORY_DIR}
  DEPENDS factory_gen
  COMMENT "Making the factory scales"
  VERBATIM)
add_custom_target(factory_scales DEPENDS ${TSL2_FACTORY_SCALES}/manifest.json)
