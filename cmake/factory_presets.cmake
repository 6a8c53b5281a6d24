# The factory presets package: the designs in tools/factory_presets are
# saved by the instrument's own save path, with thumbnails from the field's
# renderer, into ${CMAKE_BINARY_DIR}/factory/orvenmark.presets.factory.ovp.
# The presets name factory tables and scale files, so the builder runs after
# the wavetable and scale packages are made.

add_library(factory_presets_play STATIC
  ${PROJECT_SOURCE_DIR}/tools/factory_presets/designs.cpp
  ${PROJECT_SOURCE_DIR}/tools/factory_presets/hands.cpp
  ${PROJECT_SOURCE_DIR}/tools/factory_presets/field_camera.cpp
  ${PROJECT_SOURCE_DIR}/tools/factory_presets/looks.cpp
  ${PROJECT_SOURCE_DIR}/tools/factory_presets/library_rules.cpp
  ${PROJECT_SOURCE_DIR}/tools/factory_presets/make_preset.cpp
  ${PROJECT_SOURCE_DIR}/tools/factory_presets/preset_player.cpp
  ${PROJECT_SOURCE_DIR}/tools/factory_presets/thumbnail.cpp)
target_include_directories(factory_presets_play PUBLIC ${PROJECT_SOURCE_DIR}/tools/factory_presets)
# The designs are one long run of initialisers, read once: optimising them
# took a sanitizer build 50 s of a core, more than any other file, and
# gains nothing.
set_source_files_properties(${PROJECT_SOURCE_DIR}/tools/factory_presets/designs.cpp PROPERTIES COMPILE_OPTIONS -O0)
target_link_libraries(factory_presets_play PUBLIC tesselune_editor)
target_compile_options(factory_presets_play PRIVATE ${TSL2_WARNINGS})

add_executable(factory_presets_build ${PROJECT_SOURCE_DIR}/tools/factory_presets/main.cpp)
target_link_libraries(factory_presets_build PRIVATE factory_presets_play)
target_compile_options(factory_presets_build PRIVATE ${TSL2_WARNINGS})

# The pictures of a built package measured, run by hand (docs/testing.md).
add_executable(factory_presets_pictures ${PROJECT_SOURCE_DIR}/tools/factory_presets/pictures.cpp)
target_link_libraries(factory_presets_pictures PRIVATE factory_presets_play)
target_compile_options(factory_presets_pictures PRIVATE ${TSL2_WARNINGS})

set(TSL2_FACTORY_DIR ${CMAKE_BINARY_DIR}/factory)
set(TSL2_FACTORY_PRESETS ${TSL2_FACTORY_DIR}/orvenmark.presets.factory.ovp)
# Without a leak check in a sanitizer build: the GL driver is unloaded at
# exit, and LeakSanitizer then reports what it kept against no module.
# Without the sanitizer's quarantine and fill either: the software GL
# driver allocates a block for every few invocations of a compute pass,
# and held in the quarantine each came from fresh pages, which made the
# instrumented builder six times slower than the plain one (916 s against
# 142 s on two cores; 333 s without). The visual and engine tests run the
# same code with both kept (the presets' tests with a smaller quarantine:
# tests/factory/sanitizer_options.cpp).
add_custom_command(OUTPUT ${TSL2_FACTORY_PRESETS}/manifest.json
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0:max_malloc_fill_size=0
    $<TARGET_FILE:factory_presets_build>
    --wavetables ${TSL2_FACTORY_DIR}/orvenmark.wavetables.factory.ovp/content
    --scales ${TSL2_FACTORY_DIR}/orvenmark.scales.factory.ovp/content
    --out ${TSL2_FACTORY_PRESETS}
    --home ${CMAKE_BINARY_DIR}/factory_presets_home
  DEPENDS factory_presets_build
  COMMENT "Saving the factory presets"
  VERBATIM)
add_custom_target(factory_presets DEPENDS ${TSL2_FACTORY_PRESETS}/manifest.json)

# The tables and scales the presets name are made first, wherever their
# targets are declared.
function(tsl2_factory_presets_after_inputs)
  foreach(input factory_wavetables factory_scales)
    if(TARGET ${input})
      add_dependencies(factory_presets ${input})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tsl2_factory_presets_after_inputs)

# The whole factory library, whoever declares the umbrella first.
function(tsl2_factory_presets_in_library)
  if(NOT TARGET factory_library)
    add_custom_target(factory_library)
  endif()
  add_dependencies(factory_library factory_presets)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tsl2_factory_presets_in_library)
