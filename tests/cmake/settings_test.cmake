# The checks of reportsdk_check_settings (cmake/settings.cmake), a table of
# cases. Run with -P and SETTINGS_FILE: each case runs in a cmake of its own
# (a refused value ends the configure, so one case cannot follow another),
# which is this script again with CASE set to the case's name.

include(${SETTINGS_FILE})

set(fallback "127.0.0.2;127.0.0.3;127.0.0.4;127.0.0.5;127.0.0.6;127.0.0.7;127.0.0.8")
set(cases "")

# settings_case(<name> <host> <port> <fallback> <key> <expected> [<setting> <value>...]):
# expected is "key=" and the key as the generated source holds it, or a piece
# of the message that refuses the values. Each value is a parameter of its
# own, so a ';' inside it stays; the optional numeric settings follow.
function(settings_case name host port fallbackList key expected)
  set(cases ${cases} ${name} PARENT_SCOPE)
  set(expected_${name} "${expected}" PARENT_SCOPE)
  if(DEFINED CASE AND CASE STREQUAL name)
    reportsdk_check_settings(HOST "${host}" PORT "${port}" FALLBACK "${fallbackList}" KEY "${key}"
      ${ARGN})
    message(STATUS "key=${REPORTSDK_SETTINGS_KEY}")
  endif()
endfunction()

settings_case(defaults localhost 80 "${fallback}" "reportsdk.dev" "key=reportsdk.dev")
settings_case(key_with_semicolons localhost 80 "${fallback}" "0123;5678;abc" "key=0123;5678;abc")
settings_case(key_of_semicolons localhost 80 "${fallback}" ";;;;;;;;;;;;;" "key=;;;;;;;;;;;;;")
settings_case(key_ending_in_semicolon localhost 80 "${fallback}" "0123456789ab;" "key=0123456789ab;")
settings_case(key_with_quote_and_backslash localhost 80 "${fallback}" "ab\"cd\\ef;ghij"
  "key=ab\\\"cd\\\\ef;ghij")
settings_case(key_twelve_with_semicolon localhost 80 "${fallback}" "0123;5678;ab"
  "13 printable ASCII characters (';' counts as one), not 12")
settings_case(key_fourteen localhost 80 "${fallback}" "0123;5678;abcd" "not 14")
settings_case(key_empty localhost 80 "${fallback}" "" "not 0")
settings_case(key_with_tab localhost 80 "${fallback}" "0123456789a\tb" "it holds another character")
settings_case(six_fallbacks localhost 80 "127.0.0.2;127.0.0.3;127.0.0.4;127.0.0.5;127.0.0.6;127.0.0.7"
  "reportsdk.dev" "exactly 7 addresses separated by ';', not 6")
settings_case(bad_fallback localhost 80 "127.0.0.2;127.0.0.3;127.0.0.4;127.0.0.5;127.0.0.6;127.0.0.7;256.0.0.1"
  "reportsdk.dev" "'256.0.0.1' is not a dotted IPv4 address")
settings_case(ipv6_host "::1" 80 "${fallback}" "reportsdk.dev" "key=reportsdk.dev")
settings_case(ipv6_fallbacks localhost 80
  "::1;2001:DB8::1;::ffff:127.0.0.1;127.0.0.2;fd00:0:0:0:0:0:0:1;1:2:3:4:5:6:1.2.3.4;::"
  "reportsdk.dev" "key=reportsdk.dev")
foreach(bad "1::2::3" "1:2:3:4:5:6:7:8:9" "1:2:3:4:5:6:7" "[::1]" "12345::1" "fe80::1%eth0"
            "::1.2.3.04" ":1" "1:")
  string(MAKE_C_IDENTIFIER "bad_ipv6_${bad}" name)
  settings_case(${name} localhost 80
    "127.0.0.2;127.0.0.3;127.0.0.4;127.0.0.5;127.0.0.6;127.0.0.7;${bad}"
    "reportsdk.dev" "'${bad}' is not a dotted IPv4 address nor an IPv6 address")
endforeach()
settings_case(bad_ipv6_host "1::2::3" 80 "${fallback}" "reportsdk.dev"
  "nor an IPv6 address (without brackets)")
settings_case(proxy_none localhost 80 "${fallback}" "reportsdk.dev" "key=reportsdk.dev" PROXY none)
settings_case(proxy_named localhost 80 "${fallback}" "reportsdk.dev" "key=reportsdk.dev"
  PROXY proxy.example.com:3128)
settings_case(proxy_ipv6 localhost 80 "${fallback}" "reportsdk.dev" "key=reportsdk.dev"
  PROXY "[::1]:8080")
foreach(bad "proxy.example.com" "proxy:0" "proxy:65536" "::1:8080" "[::g]:80" "http://proxy:80"
            "-proxy:80" "proxy:080")
  string(MAKE_C_IDENTIFIER "bad_proxy_${bad}" name)
  settings_case(${name} localhost 80 "${fallback}" "reportsdk.dev"
    "REPORTSDK_PROXY '${bad}' is not system, none or host:port" PROXY "${bad}")
endforeach()
settings_case(bad_host "-collector" 80 "${fallback}" "reportsdk.dev" "is not a host name")
settings_case(bad_port localhost 0 "${fallback}" "reportsdk.dev" "is not a port from 1 to 65535")
# A leading zero would make the generated numbers octal: 0080 would be port 64.
settings_case(port_with_leading_zero localhost 0080 "${fallback}" "reportsdk.dev"
  "'0080' is not a port from 1 to 65535")
settings_case(quit_with_leading_zero localhost 80 "${fallback}" "reportsdk.dev"
  "'02000' is not a number of milliseconds" QUIT_TIMEOUT_MS 02000)
settings_case(pending_with_leading_zero localhost 80 "${fallback}" "reportsdk.dev"
  "'010000' is not a count" MAX_PENDING 010000)
settings_case(no_quit localhost 80 "${fallback}" "reportsdk.dev" "key=reportsdk.dev"
  QUIT_TIMEOUT_MS 0)
settings_case(longest_quit localhost 80 "${fallback}" "reportsdk.dev" "key=reportsdk.dev"
  QUIT_TIMEOUT_MS 600000 MAX_PENDING 1)
settings_case(quit_too_long localhost 80 "${fallback}" "reportsdk.dev"
  "is not a number of milliseconds from 0 to 600000" QUIT_TIMEOUT_MS 600001)
settings_case(no_pending localhost 80 "${fallback}" "reportsdk.dev"
  "is not a count from 1 to 1000000" MAX_PENDING 0)
settings_case(shortest_request localhost 80 "${fallback}" "reportsdk.dev" "key=reportsdk.dev"
  MAX_REQUEST_BYTES 1024)
settings_case(request_at_the_limit localhost 80 "${fallback}" "reportsdk.dev" "key=reportsdk.dev"
  MAX_REQUEST_BYTES 16777216)
settings_case(request_too_short localhost 80 "${fallback}" "reportsdk.dev"
  "REPORTSDK_MAX_REQUEST_BYTES '1023' is not a number of bytes from 1024 to 16777216"
  MAX_REQUEST_BYTES 1023)
settings_case(request_too_long localhost 80 "${fallback}" "reportsdk.dev"
  "'16777217' is not a number of bytes" MAX_REQUEST_BYTES 16777217)
settings_case(request_with_leading_zero localhost 80 "${fallback}" "reportsdk.dev"
  "'065536' is not a number of bytes" MAX_REQUEST_BYTES 065536)
settings_case(request_not_a_number localhost 80 "${fallback}" "reportsdk.dev"
  "'64k' is not a number of bytes" MAX_REQUEST_BYTES 64k)
settings_case(spool_off localhost 80 "${fallback}" "reportsdk.dev" "key=reportsdk.dev"
  SPOOL_MAX_REPORTS 0)
settings_case(largest_spool localhost 80 "${fallback}" "reportsdk.dev" "key=reportsdk.dev"
  SPOOL_MAX_REPORTS 1000000)
settings_case(spool_too_large localhost 80 "${fallback}" "reportsdk.dev"
  "REPORTSDK_SPOOL_MAX_REPORTS '1000001' is not a count from 0 to 1000000" SPOOL_MAX_REPORTS 1000001)
settings_case(spool_not_a_count localhost 80 "${fallback}" "reportsdk.dev"
  "REPORTSDK_SPOOL_MAX_REPORTS '-1' is not a count from 0 to 1000000" SPOOL_MAX_REPORTS -1)
# A leading zero would make the generated number octal.
settings_case(spool_with_leading_zero localhost 80 "${fallback}" "reportsdk.dev"
  "'010000' is not a count from 0 to 1000000" SPOOL_MAX_REPORTS 010000)
settings_case(retry_without_waits localhost 80 "${fallback}" "reportsdk.dev" "key=reportsdk.dev"
  RETRY_DELAY_MS 0)
settings_case(retry_of_a_day localhost 80 "${fallback}" "reportsdk.dev" "key=reportsdk.dev"
  RETRY_DELAY_MS 86400000 RETRY_MAX_DELAY_MS 86400000)
settings_case(retry_beyond_a_day localhost 80 "${fallback}" "reportsdk.dev"
  "REPORTSDK_RETRY_DELAY_MS '86400001' is not a number of milliseconds from 0 to 86400000"
  RETRY_DELAY_MS 86400001)
settings_case(retry_with_leading_zero localhost 80 "${fallback}" "reportsdk.dev"
  "'030000' is not a number of milliseconds" RETRY_DELAY_MS 030000)
settings_case(retry_bound_below_the_delay localhost 80 "${fallback}" "reportsdk.dev"
  "REPORTSDK_RETRY_MAX_DELAY_MS '4000' is not a number of milliseconds from REPORTSDK_RETRY_DELAY_MS (5000)"
  RETRY_DELAY_MS 5000 RETRY_MAX_DELAY_MS 4000)
settings_case(retry_bound_of_zero localhost 80 "${fallback}" "reportsdk.dev"
  "REPORTSDK_RETRY_MAX_DELAY_MS '0' is not a number" RETRY_DELAY_MS 0 RETRY_MAX_DELAY_MS 0)

# The fallback addresses may also come one argument each, as a list variable
# expanded into a call gives them, beside a key with ';' passed quoted.
if(NOT DEFINED CASE)
  set(spread FALLBACK ${fallback})
  reportsdk_check_settings(HOST localhost PORT 80 ${spread} KEY "0123;5678;abc")
  string(REGEX MATCHALL "\"[0-9.]+\"" initializers "${REPORTSDK_SETTINGS_FALLBACK}")
  list(LENGTH initializers spread_count)
  if(NOT spread_count EQUAL 7 OR NOT REPORTSDK_SETTINGS_KEY STREQUAL "0123;5678;abc")
    message(FATAL_ERROR "spread fallback: ${spread_count} addresses, key ${REPORTSDK_SETTINGS_KEY}")
  endif()
endif()

if(DEFINED CASE)
  return()
endif()

set(failed 0)
foreach(name IN LISTS cases)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSETTINGS_FILE=${SETTINGS_FILE} -DCASE=${name}
                          -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(expected "${expected_${name}}")
  # CMake wraps its messages; compare with every run of white space as one.
  string(REGEX REPLACE "[ \t\r\n]+" " " flat_output "${output}")
  string(FIND "${flat_output}" "${expected}" at)
  if(expected MATCHES "^key=")
    set(accepted_as_expected FALSE)
    if(status EQUAL 0 AND output MATCHES "-- key=([^\n]*)\n")
      if("key=${CMAKE_MATCH_1}" STREQUAL expected)
        set(accepted_as_expected TRUE)
      endif()
    endif()
    if(NOT accepted_as_expected)
      message(SEND_ERROR "${name}: expected to be accepted with ${expected}, got (${status}):\n${output}")
      set(failed 1)
    endif()
  elseif(status EQUAL 0 OR at EQUAL -1)
    message(SEND_ERROR "${name}: expected a refusal saying '${expected}', got (${status}):\n${output}")
    set(failed 1)
  endif()
endforeach()
list(LENGTH cases count)
if(failed)
  message(FATAL_ERROR "settings_test: a case failed")
endif()
message(STATUS "settings_test: ${count} cases passed")
