# reportsdk_add_shared_library(<target> SETTINGS <settings-library> [OUTPUT_NAME <name>])
# makes the shared library that hosts load: the four exports over the core,
# with the given build settings and nothing else visible.
function(reportsdk_add_shared_library target)
  cmake_parse_arguments(ARG "" "SETTINGS;OUTPUT_NAME" "" ${ARGN})
  add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/src/api/exports.cc)
  target_link_libraries(${target} PRIVATE reportsdk_core ${ARG_SETTINGS})
  target_compile_definitions(${target} PRIVATE REPORTSDK_BUILDING)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  if(WIN32)
    # reportsdk.dll, not libreportsdk.dll; the module-definition file fixes the
    # undecorated export names and keeps everything else unexported.
    set_target_properties(${target} PROPERTIES PREFIX "")
    target_sources(${target} PRIVATE
      ${PROJECT_SOURCE_DIR}/src/api/reportsdk.def
      ${PROJECT_SOURCE_DIR}/src/platform/win32/dll_main.cc)
  else()
    target_link_options(${target} PRIVATE
      -Wl,--version-script=${PROJECT_SOURCE_DIR}/src/api/reportsdk.map -Wl,--exclude-libs,ALL)
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${PROJECT_SOURCE_DIR}/src/api/reportsdk.map)
  endif()
endfunction()
