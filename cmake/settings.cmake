# Build settings compiled into the library. The library reads no
# configuration at run time: a product sets these cache variables when it
# configures. The values live in a small settings library of their own, so
# that test builds can link the same code with a loopback collector.

set(REPORTSDK_COLLECTOR_HOST "localhost" CACHE STRING
  "Host name of the statistics collector")
set(REPORTSDK_COLLECTOR_PORT "80" CACHE STRING
  "TCP port of the collector endpoint")
set(REPORTSDK_FALLBACK_ADDRESSES
  "127.0.0.2;127.0.0.3;127.0.0.4;127.0.0.5;127.0.0.6;127.0.0.7;127.0.0.8" CACHE STRING
  "The seven fallback collector addresses, dotted IPv4, separated by ';', in order")
set(REPORTSDK_KEY_CONSTANT "reportsdk.dev" CACHE STRING
  "The 13-character constant appended to every key digest input")
set(REPORTSDK_MAX_REQUEST_BYTES "65536" CACHE STRING
  "The longest request-URI that Report accepts, in bytes (what follows \"GET \" in the request line)")

# Below this even a short event with short start strings would not fit: the
# parameters that every report carries take about 300 bytes.
set(REPORTSDK_MIN_REQUEST_BYTES 1024)
# A request line far beyond what HTTP servers accept (nginx: 8 KiB by
# default) would only make the library hold and resend what no collector takes.
set(REPORTSDK_MAX_REQUEST_BYTES_LIMIT 16777216)

# reportsdk_add_settings(<target> HOST <h> PORT <p> FALLBACK <list> KEY <k>
#                        [MAX_REQUEST_BYTES <n>])
# checks the values (configure stops with a clear message on a bad one) and
# makes a static library <target> that defines them. MAX_REQUEST_BYTES
# defaults to this build's REPORTSDK_MAX_REQUEST_BYTES.
function(reportsdk_add_settings target)
  cmake_parse_arguments(ARG "" "HOST;PORT;KEY;MAX_REQUEST_BYTES" "FALLBACK" ${ARGN})
  if(NOT DEFINED ARG_MAX_REQUEST_BYTES)
    set(ARG_MAX_REQUEST_BYTES "${REPORTSDK_MAX_REQUEST_BYTES}")
  endif()

  if(NOT ARG_HOST MATCHES "^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$" OR ARG_HOST MATCHES "\\.\\.")
    message(FATAL_ERROR "REPORTSDK_COLLECTOR_HOST '${ARG_HOST}' is not a host name "
      "(letters, digits, '-' and '.', not starting or ending with '-' or '.')")
  endif()

  if(NOT ARG_PORT MATCHES "^[0-9]+$" OR ARG_PORT LESS 1 OR ARG_PORT GREATER 65535)
    message(FATAL_ERROR "REPORTSDK_COLLECTOR_PORT '${ARG_PORT}' is not a port from 1 to 65535")
  endif()

  list(LENGTH ARG_FALLBACK count)
  if(NOT count EQUAL 7)
    message(FATAL_ERROR "REPORTSDK_FALLBACK_ADDRESSES must hold exactly 7 addresses separated by ';', "
      "not ${count}")
  endif()
  set(fallback_initializer "")
  foreach(address IN LISTS ARG_FALLBACK)
    if(NOT address MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
      message(FATAL_ERROR "REPORTSDK_FALLBACK_ADDRESSES: '${address}' is not a dotted IPv4 address")
    endif()
    foreach(octet ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
      if(octet GREATER 255 OR octet MATCHES "^0[0-9]")
        message(FATAL_ERROR "REPORTSDK_FALLBACK_ADDRESSES: '${address}' is not a dotted IPv4 address")
      endif()
    endforeach()
    string(APPEND fallback_initializer "\"${address}\", ")
  endforeach()

  string(LENGTH "${ARG_KEY}" key_length)
  if(NOT key_length EQUAL 13 OR NOT ARG_KEY MATCHES "^[ -~]+$")
    message(FATAL_ERROR "REPORTSDK_KEY_CONSTANT must be exactly 13 printable ASCII characters")
  endif()
  if(NOT ARG_MAX_REQUEST_BYTES MATCHES "^[0-9]+$" OR ARG_MAX_REQUEST_BYTES MATCHES "^0"
     OR ARG_MAX_REQUEST_BYTES LESS REPORTSDK_MIN_REQUEST_BYTES
     OR ARG_MAX_REQUEST_BYTES GREATER REPORTSDK_MAX_REQUEST_BYTES_LIMIT)
    message(FATAL_ERROR "REPORTSDK_MAX_REQUEST_BYTES '${ARG_MAX_REQUEST_BYTES}' is not a number of "
      "bytes from ${REPORTSDK_MIN_REQUEST_BYTES} to ${REPORTSDK_MAX_REQUEST_BYTES_LIMIT}")
  endif()

  string(REPLACE "\\" "\\\\" key_escaped "${ARG_KEY}")
  string(REPLACE "\"" "\\\"" key_escaped "${key_escaped}")

  set(REPORTSDK_SETTINGS_HOST "${ARG_HOST}")
  set(REPORTSDK_SETTINGS_PORT "${ARG_PORT}")
  set(REPORTSDK_SETTINGS_FALLBACK "${fallback_initializer}")
  set(REPORTSDK_SETTINGS_KEY "${key_escaped}")
  set(REPORTSDK_SETTINGS_MAX_REQUEST_BYTES "${ARG_MAX_REQUEST_BYTES}")
  set(source ${CMAKE_BINARY_DIR}/generated/${target}.cc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/build_settings.cc.in ${source} @ONLY)
  add_library(${target} STATIC ${source})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden)
endfunction()
