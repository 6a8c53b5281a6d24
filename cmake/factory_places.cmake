# The factory library's places: the generators' packages in build/factory,
# their digests pinned into the deliverables, and where each install puts them.
# The generators' own targets (factory_wavetables, factory_scales,
# factory_presets) are hooked under factory_library wherever they are defined.

set(TSL2_FACTORY_DIR ${PROJECT_BINARY_DIR}/factory)
set(TSL2_FACTORY_IDS orvenmark.wavetables.factory orvenmark.scales.factory orvenmark.presets.factory)
set(TSL2_FACTORY_PACKAGES "")
foreach(id IN LISTS TSL2_FACTORY_IDS)
  list(APPEND TSL2_FACTORY_PACKAGES ${TSL2_FACTORY_DIR}/${id}.ovp)
endforeach()

if(NOT TARGET factory_library)
  add_custom_target(factory_library)
endif()
function(tsl2_factory_hook_generators)
  foreach(generator factory_wavetables factory_scales factory_presets)
    if(TARGET ${generator})
      add_dependencies(factory_library ${generator})
    endif()
  endforeach()
endfunction()
# Run once the whole tree is read, so the generators may be defined after this file.
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tsl2_factory_hook_generators)

# The deliverables trust the unsigned factory packages by their digest,
# computed after the generators ran, in a source of its own linked ahead of
# the engine's empty list.
add_executable(factory_digests ${PROJECT_SOURCE_DIR}/tools/factory_digests/main.cpp)
target_link_libraries(factory_digests PRIVATE tesselune_engine)
target_compile_options(factory_digests PRIVATE ${TSL2_WARNINGS})
set(TSL2_FACTORY_DIGESTS_SOURCE ${PROJECT_BINARY_DIR}/generated/factory_digests.cpp)
add_custom_target(factory_digests_source
  COMMAND factory_digests ${TSL2_FACTORY_DIGESTS_SOURCE} ${TSL2_FACTORY_PACKAGES}
  BYPRODUCTS ${TSL2_FACTORY_DIGESTS_SOURCE}
  COMMENT "Pinning the factory packages' digests"
  VERBATIM)
add_dependencies(factory_digests_source factory_library factory_digests)
foreach(deliverable tesselune_v2_standalone libtesselune_v2)
  target_sources(${deliverable} PRIVATE ${TSL2_FACTORY_DIGESTS_SOURCE})
  add_dependencies(${deliverable} factory_library factory_digests_source)
endforeach()

# Installs. Each component brings the library and replaces an older copy of
# a factory package whole, so no stale file changes its digest:
# - prefix /usr (as root): the machine-wide Packages folder, read by every user;
# - the standalone program below another prefix: <prefix>/share/Orvenmark/Packages,
#   which the program finds from its own place;
# - the plug-in into ~/.clap (no root): the installing user's Packages folder,
#   $XDG_DATA_HOME/Orvenmark/Packages or ~/.local/share/Orvenmark/Packages;
#   with TSL2_CLAP_DIR set, <prefix>/share/Orvenmark/Packages as for the program.
set(TSL2_FACTORY_INSTALL_CODE "
  set(tsl2_packages \"${TSL2_FACTORY_PACKAGES}\")
  foreach(package IN LISTS tsl2_packages)
    if(NOT IS_DIRECTORY \"\${package}\")
      message(WARNING \"The factory package \${package} was not built; it is not installed\")
      continue()
    endif()
    get_filename_component(name \"\${package}\" NAME)
    file(REMOVE_RECURSE \"\$ENV{DESTDIR}\${tsl2_destination}/\${name}\")
    file(INSTALL DESTINATION \"\${tsl2_destination}\" TYPE DIRECTORY FILES \"\${package}\")
  endforeach()
")
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(tsl2_destination /usr/share/Orvenmark/Packages)
  else()
    set(tsl2_destination \"\${CMAKE_INSTALL_PREFIX}/share/Orvenmark/Packages\")
  endif()
  ${TSL2_FACTORY_INSTALL_CODE}" COMPONENT standalone)
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\" OR NOT \"${TSL2_CLAP_DIR}\" STREQUAL \"\")
    set(tsl2_destination \"\${CMAKE_INSTALL_PREFIX}/share/Orvenmark/Packages\")
  elseif(IS_ABSOLUTE \"\$ENV{XDG_DATA_HOME}\")
    set(tsl2_destination \"\$ENV{XDG_DATA_HOME}/Orvenmark/Packages\")
  elseif(IS_ABSOLUTE \"\$ENV{HOME}\")
    set(tsl2_destination \"\$ENV{HOME}/.local/share/Orvenmark/Packages\")
  else()
    message(FATAL_ERROR \"HOME is not an absolute folder; the factory library has no place to go\")
  endif()
  ${TSL2_FACTORY_INSTALL_CODE}" COMPONENT clap)
