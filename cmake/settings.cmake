# Build settings compiled into the library. The library reads no
# configuration at run time; a product sets these four when it configures.

set(REPORTSDK_COLLECTOR_HOST "localhost" CACHE STRING
  "Host name of the statistics collector")
set(REPORTSDK_COLLECTOR_PORT "80" CACHE STRING
  "TCP port of the collector endpoint")
set(REPORTSDK_FALLBACK_ADDRESSES
  "127.0.0.2;127.0.0.3;127.0.0.4;127.0.0.5;127.0.0.6;127.0.0.7;127.0.0.8" CACHE STRING
  "The seven fallback collector addresses, dotted IPv4, separated by ';', in order")
set(REPORTSDK_KEY_CONSTANT "reportsdk.dev" CACHE STRING
  "The 13-character constant appended to every key digest input")

if(NOT REPORTSDK_COLLECTOR_HOST MATCHES "^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"
   OR REPORTSDK_COLLECTOR_HOST MATCHES "\\.\\.")
  message(FATAL_ERROR "REPORTSDK_COLLECTOR_HOST '${REPORTSDK_COLLECTOR_HOST}' is not a host name "
    "(letters, digits, '-' and '.', not starting or ending with '-' or '.')")
endif()

if(NOT REPORTSDK_COLLECTOR_PORT MATCHES "^[0-9]+$"
   OR REPORTSDK_COLLECTOR_PORT LESS 1 OR REPORTSDK_COLLECTOR_PORT GREATER 65535)
  message(FATAL_ERROR "REPORTSDK_COLLECTOR_PORT '${REPORTSDK_COLLECTOR_PORT}' is not a port from 1 to 65535")
endif()

list(LENGTH REPORTSDK_FALLBACK_ADDRESSES _fallback_count)
if(NOT _fallback_count EQUAL 7)
  message(FATAL_ERROR "REPORTSDK_FALLBACK_ADDRESSES must hold exactly 7 addresses separated by ';', "
    "not ${_fallback_count}")
endif()
set(REPORTSDK_FALLBACK_INITIALIZER "")
foreach(_address IN LISTS REPORTSDK_FALLBACK_ADDRESSES)
  if(NOT _address MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "REPORTSDK_FALLBACK_ADDRESSES: '${_address}' is not a dotted IPv4 address")
  endif()
  foreach(_octet ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
    if(_octet GREATER 255 OR _octet MATCHES "^0[0-9]")
      message(FATAL_ERROR "REPORTSDK_FALLBACK_ADDRESSES: '${_address}' is not a dotted IPv4 address")
    endif()
  endforeach()
  string(APPEND REPORTSDK_FALLBACK_INITIALIZER "\"${_address}\", ")
endforeach()

string(LENGTH "${REPORTSDK_KEY_CONSTANT}" _key_length)
if(NOT _key_length EQUAL 13 OR NOT REPORTSDK_KEY_CONSTANT MATCHES "^[ -~]+$")
  message(FATAL_ERROR "REPORTSDK_KEY_CONSTANT must be exactly 13 printable ASCII characters")
endif()
string(REPLACE "\\" "\\\\" REPORTSDK_KEY_CONSTANT_ESCAPED "${REPORTSDK_KEY_CONSTANT}")
string(REPLACE "\"" "\\\"" REPORTSDK_KEY_CONSTANT_ESCAPED "${REPORTSDK_KEY_CONSTANT_ESCAPED}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/build_settings.h @ONLY)
