# reportsdk_add_shared_library(<target> SETTINGS <settings-library> [OUTPUT_NAME <name>])
# makes the shared library that hosts load: the four exports over the core,
# with the given build settings and nothing else visible. On Windows it also
# carries a version resource and, in mingw builds, comes with two import
# libraries made from the module-definition file: lib<name>.dll.a for mingw
# and <name>.lib for MSVC, both beside the DLL.

if(WIN32)
  enable_language(RC)
endif()

# The DLL's version resource and the sdkver that every report carry the
# version of the public header, which must be the project's.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/reportsdk.h reportsdk_header_version
  REGEX "^#define REPORTSDK_VERSION(_MAJOR|_MINOR|_PATCH)? ")
set(reportsdk_expected_version
  "#define REPORTSDK_VERSION_MAJOR ${PROJECT_VERSION_MAJOR}"
  "#define REPORTSDK_VERSION_MINOR ${PROJECT_VERSION_MINOR}"
  "#define REPORTSDK_VERSION_PATCH ${PROJECT_VERSION_PATCH}"
  "#define REPORTSDK_VERSION \"${PROJECT_VERSION}\"")
if(NOT reportsdk_header_version STREQUAL reportsdk_expected_version)
  message(FATAL_ERROR "include/reportsdk.h says version '${reportsdk_header_version}'; the "
    "project version is ${PROJECT_VERSION}")
endif()

function(reportsdk_add_shared_library target)
  cmake_parse_arguments(ARG "" "SETTINGS;OUTPUT_NAME" "" ${ARGN})
  add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/src/api/exports.cc)
  target_link_libraries(${target} PRIVATE reportsdk_core ${ARG_SETTINGS})
  target_compile_definitions(${target} PRIVATE REPORTSDK_BUILDING)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  else()
    set(ARG_OUTPUT_NAME ${target})
  endif()
  if(WIN32)
    # reportsdk.dll, not libreportsdk.dll; the module-definition file fixes the
    # undecorated export names and keeps everything else unexported.
    set_target_properties(${target} PROPERTIES PREFIX "")
    set(REPORTSDK_RC_FILE_NAME ${ARG_OUTPUT_NAME}.dll)
    set(REPORTSDK_RC_INTERNAL_NAME ${ARG_OUTPUT_NAME})
    set(version_resource ${CMAKE_CURRENT_BINARY_DIR}/generated/${target}_version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/src/api/reportsdk.rc.in ${version_resource} @ONLY)
    target_sources(${target} PRIVATE
      ${PROJECT_SOURCE_DIR}/src/api/reportsdk.def
      ${PROJECT_SOURCE_DIR}/src/platform/win32/dll_main.cc
      ${PROJECT_SOURCE_DIR}/src/platform/win32/library_heap.cc
      ${version_resource})
    # The library's entry point in front of the C runtime's: at process end it
    # keeps the runtime's clean-up from running (src/platform/win32/dll_main.cc).
    if(MSVC)
      target_link_options(${target} PRIVATE /ENTRY:ReportSdkDllEntry)
    elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
      target_link_options(${target} PRIVATE -Wl,--entry,_ReportSdkDllEntry@12)
    else()
      target_link_options(${target} PRIVATE -Wl,--entry,ReportSdkDllEntry)
    endif()
    if(MINGW)
      # MSVC's own linker names its import library <name>.lib already.
      set_target_properties(${target} PROPERTIES IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
      reportsdk_add_msvc_import_library(${target} ${ARG_OUTPUT_NAME})
    endif()
  else()
    target_link_options(${target} PRIVATE
      -Wl,--version-script=${PROJECT_SOURCE_DIR}/src/api/reportsdk.map -Wl,--exclude-libs,ALL)
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${PROJECT_SOURCE_DIR}/src/api/reportsdk.map)
  endif()
endfunction()

# The MSVC import library is made in MSVC's own short import format, the one
# that "lib /def:" writes. GNU dlltool's long format links too, but a 32-bit
# MSVC host linked with /SAFESEH rejects its members as unsafe modules.
function(reportsdk_add_msvc_import_library target output_name)
  find_program(REPORTSDK_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
  if(NOT REPORTSDK_LLVM_DLLTOOL)
    message(FATAL_ERROR "llvm-dlltool (Debian package llvm) is needed to make ${output_name}.lib")
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(machine i386:x86-64)
  else()
    set(machine i386)
  endif()
  # Beside the DLL, where a host's build looks for it.
  if(CMAKE_RUNTIME_OUTPUT_DIRECTORY)
    set(import_library ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${output_name}.lib)
  else()
    set(import_library ${CMAKE_CURRENT_BINARY_DIR}/${output_name}.lib)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${REPORTSDK_LLVM_DLLTOOL} -m ${machine} -d ${PROJECT_SOURCE_DIR}/src/api/reportsdk.def
            -D ${output_name}.dll -l ${import_library}
    BYPRODUCTS ${import_library}
    VERBATIM)
  set_target_properties(${target} PROPERTIES REPORTSDK_MSVC_IMPORT_LIBRARY ${import_library})
endfunction()

# reportsdk_add_loopback_settings(<target> PORT <port> [TLS] [PINS <pins>]
#                                 [<setting> <value>...])
# makes a settings library with the collector on 127.0.0.1:<port>, the
# fallback addresses 127.0.0.2 to 127.0.0.8 on the same port and this build's
# key constant: the settings of the tests' and benchmarks' library variants.
# With TLS the collector host is localhost, the name a test certificate can
# carry, and every attempt speaks TLS. Further optional settings of
# reportsdk_add_settings are passed on; RETRY_DELAY_MS is 0 unless given, and
# PROXY is none unless given, so that a proxy set in the environment of the
# machine that runs the tests never carries their loopback traffic.
function(reportsdk_add_loopback_settings target)
  cmake_parse_arguments(ARG "TLS" "PORT" "PINS" ${ARGN})
  if(ARG_TLS)
    set(host localhost)
  else()
    set(host 127.0.0.1)
  endif()
  # Resubmitted at once unless a variant asks for waits: most tests look at
  # what the rounds of a report do, not at the time between them.
  set(extra ${ARG_UNPARSED_ARGUMENTS})
  if(NOT "RETRY_DELAY_MS" IN_LIST extra)
    list(APPEND extra RETRY_DELAY_MS 0)
  endif()
  if(NOT "PROXY" IN_LIST extra)
    list(APPEND extra PROXY none)
  endif()
  reportsdk_add_settings(${target} HOST ${host} PORT ${ARG_PORT}
    FALLBACK "127.0.0.2;127.0.0.3;127.0.0.4;127.0.0.5;127.0.0.6;127.0.0.7;127.0.0.8"
    KEY "${REPORTSDK_KEY_CONSTANT}" TLS ${ARG_TLS} PINS ${ARG_PINS} ${extra})
endfunction()

# reportsdk_add_loopback_library(<target> PORT <port> OUTPUT_NAME <name>
#                                [TLS] [PINS <pins>] [<setting> <value>...])
# makes the shared library with those settings (<target>_settings).
function(reportsdk_add_loopback_library target)
  cmake_parse_arguments(ARG "" "PORT;OUTPUT_NAME" "" ${ARGN})
  reportsdk_add_loopback_settings(${target}_settings PORT ${ARG_PORT} ${ARG_UNPARSED_ARGUMENTS})
  reportsdk_add_shared_library(${target} SETTINGS ${target}_settings OUTPUT_NAME ${ARG_OUTPUT_NAME})
endfunction()
