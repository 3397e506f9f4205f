# Build settings compiled into the library. The library reads no
# configuration at run time: a product sets these cache variables when it
# configures. The values live in a small settings library of their own, so
# that test builds can link the same code with a loopback collector.

set(REPORTSDK_COLLECTOR_HOST "localhost" CACHE STRING
  "Host name of the statistics collector")
option(REPORTSDK_COLLECTOR_TLS "Send every report over TLS (HTTPS) instead of plain HTTP" OFF)
# The port's default follows REPORTSDK_COLLECTOR_TLS, also when TLS is turned
# on or off in an existing build folder, until someone sets another port.
if(REPORTSDK_COLLECTOR_TLS)
  set(reportsdk_default_port 443)
else()
  set(reportsdk_default_port 80)
endif()
if(DEFINED CACHE{REPORTSDK_COLLECTOR_PORT} AND DEFINED CACHE{REPORTSDK_COLLECTOR_PORT_DEFAULT}
   AND "$CACHE{REPORTSDK_COLLECTOR_PORT}" STREQUAL "$CACHE{REPORTSDK_COLLECTOR_PORT_DEFAULT}")
  set_property(CACHE REPORTSDK_COLLECTOR_PORT PROPERTY VALUE ${reportsdk_default_port})
endif()
set(REPORTSDK_COLLECTOR_PORT "${reportsdk_default_port}" CACHE STRING
  "TCP port of the collector endpoint (default 80, or 443 with REPORTSDK_COLLECTOR_TLS)")
set(REPORTSDK_COLLECTOR_PORT_DEFAULT "${reportsdk_default_port}" CACHE INTERNAL
  "The default REPORTSDK_COLLECTOR_PORT had at the last configure")
set(REPORTSDK_TLS_PINS "" CACHE STRING
  "Base64 SHA-256 digests of the collector's public keys, ';'-separated; empty: the system's trust store decides")
set(REPORTSDK_FALLBACK_ADDRESSES
  "127.0.0.2;127.0.0.3;127.0.0.4;127.0.0.5;127.0.0.6;127.0.0.7;127.0.0.8" CACHE STRING
  "The seven fallback collector addresses, dotted IPv4 or IPv6 (without brackets), separated by ';', in order")
set(REPORTSDK_KEY_CONSTANT "reportsdk.dev" CACHE STRING
  "The 13-character constant appended to every key digest input")
set(REPORTSDK_QUIT_TIMEOUT_MS "2000" CACHE STRING
  "Milliseconds from the start of QuitReportSDK after which the last sends stop (0: none)")
set(REPORTSDK_MAX_PENDING "10000" CACHE STRING
  "Reports that may wait in the queue; further ones are refused")
set(REPORTSDK_MAX_REQUEST_BYTES "65536" CACHE STRING
  "The longest request-URI that Report accepts, in bytes (what follows \"GET \" in the request line)")
set(REPORTSDK_PROXY "system" CACHE STRING
  "How reports leave the machine: system (the system's proxy settings), none (always direct) or host:port (this HTTP proxy)")
set(REPORTSDK_SPOOL_MAX_REPORTS "10000" CACHE STRING
  "Undelivered reports a quit keeps on disk for the next start (0: none, no spool at all)")
set(REPORTSDK_SPOOL_MAX_BYTES "8388608" CACHE STRING
  "Bytes of records a quit keeps on disk for the next start, beside the count")
set(REPORTSDK_JOURNAL_INTERVAL_MS "100" CACHE STRING
  "Milliseconds within which a report that Report accepted is in the journal on disk (0: no journal)")
set(REPORTSDK_JOURNAL_FLUSH_MS "1000" CACHE STRING
  "Milliseconds between two flushes of the journal to the device, at most one per interval (0: never)")
set(REPORTSDK_RETRY_DELAY_MS "30000" CACHE STRING
  "Milliseconds a report waits after its first failed round, doubling each round (0: no wait)")
set(REPORTSDK_RETRY_MAX_DELAY_MS "900000" CACHE STRING
  "The longest wait between rounds and pause of a failing collector, in milliseconds")
set(REPORTSDK_DEVICE_ID "hardware" CACHE STRING
  "What every report says of the machine in mcode: hardware (the adapter's address), pseudonymous (a keyed digest of it) or none")
set_property(CACHE REPORTSDK_DEVICE_ID PROPERTY STRINGS hardware pseudonymous none)
option(REPORTSDK_CONSENT_REQUIRED
  "Send nothing until the host has called SetReportConsent(true) for this user" OFF)

# Below this even a short event with short start strings would not fit: the
# parameters that every report carries take about 300 bytes.
set(REPORTSDK_MIN_REQUEST_BYTES 1024)
# The bounds of a spool's bytes: a few small reports, and what a 32-bit host
# can still hold while it reads them back.
set(REPORTSDK_MIN_SPOOL_BYTES 1024)
set(REPORTSDK_MAX_SPOOL_BYTES_LIMIT 268435456)
# A request line far beyond what HTTP servers accept (nginx: 8 KiB by
# default) would only make the library hold and resend what no collector takes.
set(REPORTSDK_MAX_REQUEST_BYTES_LIMIT 16777216)

# reportsdk_check_tls(<tls> <pins>) stops configure unless every entry of the
# ';'-separated list of pins is a pin: 44 characters of standard base64
# ending in one '=', the canonical text of a 32-byte SHA-256 digest. An empty
# list passes; pins need TLS.
function(reportsdk_check_tls tls pins)
  if(pins MATCHES "^;" OR pins MATCHES ";$" OR pins MATCHES ";;")
    message(FATAL_ERROR "REPORTSDK_TLS_PINS has an empty entry: '${pins}'")
  endif()
  foreach(pin IN LISTS pins)
    string(LENGTH "${pin}" length)
    # The last digit before '=' carries two bits that a 32-byte digest leaves 0.
    if(NOT length EQUAL 44 OR NOT pin MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
      message(FATAL_ERROR "REPORTSDK_TLS_PINS: '${pin}' is not a pin: 44 base64 characters "
        "ending in '=' that decode to the 32 bytes of a SHA-256 digest, as "
        "'openssl x509 -pubkey -noout | openssl pkey -pubin -outform der | "
        "openssl dgst -sha256 -binary | base64' prints it")
    endif()
  endforeach()
  if(NOT pins STREQUAL "" AND NOT tls)
    message(FATAL_ERROR "REPORTSDK_TLS_PINS needs REPORTSDK_COLLECTOR_TLS=ON: "
      "pins without TLS would send every report in clear text")
  endif()
endfunction()
# The product's list as given, before argument passing drops empty entries.
reportsdk_check_tls("${REPORTSDK_COLLECTOR_TLS}" "${REPORTSDK_TLS_PINS}")

# reportsdk_is_ipv4(<out> <text>) sets <out> to TRUE when text is four
# decimal numbers of at most 255 with dots between them, none with a leading
# zero (the library would look such a text up as a name).
function(reportsdk_is_ipv4 out text)
  set(ok FALSE)
  if(text MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    set(ok TRUE)
    foreach(octet ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
      if(octet GREATER 255 OR octet MATCHES "^0[0-9]")
        set(ok FALSE)
      endif()
    endforeach()
  endif()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

# reportsdk_is_ipv6(<out> <text>) sets <out> to TRUE when text is an IPv6
# address without brackets or zone: eight groups of 1 to 4 hexadecimal
# digits separated by ':', fewer with one "::", the last two perhaps written
# as a dotted IPv4 address.
function(reportsdk_is_ipv6 out text)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT text MATCHES "^[0-9A-Fa-f:.]+$" OR NOT text MATCHES ":.*:")
    return()
  endif()
  set(groups_text "${text}")
  if(text MATCHES "^(.*:)([^:]*\\.[^:]*)$")
    reportsdk_is_ipv4(tail_ok "${CMAKE_MATCH_2}")
    if(NOT tail_ok)
      return()
    endif()
    set(groups_text "${CMAKE_MATCH_1}0:0")
  endif()
  string(FIND "${groups_text}" "::" first)
  string(FIND "${groups_text}" "::" last REVERSE)
  if(NOT first EQUAL last)
    return()
  endif()
  if(first EQUAL -1)
    set(sides "${groups_text}")
  else()
    string(SUBSTRING "${groups_text}" 0 ${first} left)
    math(EXPR after "${first} + 2")
    string(SUBSTRING "${groups_text}" ${after} -1 right)
    set(sides "${left}" "${right}")
  endif()
  set(count 0)
  foreach(side IN LISTS sides)
    if(side STREQUAL "")
      continue()
    endif()
    set(hex "[0-9A-Fa-f][0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?")
    if(NOT side MATCHES "^${hex}(:${hex})*$")
      return()
    endif()
    string(REGEX REPLACE "[^:]" "" colons "${side}")
    string(LENGTH "${colons}" separators)
    math(EXPR count "${count} + ${separators} + 1")
  endforeach()
  if((first EQUAL -1 AND count EQUAL 8) OR (NOT first EQUAL -1 AND count LESS_EQUAL 7))
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

# reportsdk_check_settings(HOST <h> PORT <p> FALLBACK <list> KEY <k>
#                          [QUIT_TIMEOUT_MS <ms>] [MAX_PENDING <n>]
#                          [MAX_REQUEST_BYTES <n>] [SPOOL_MAX_REPORTS <n>]
#                          [SPOOL_MAX_BYTES <n>] [JOURNAL_INTERVAL_MS <ms>] [JOURNAL_FLUSH_MS <ms>]
#                          [RETRY_DELAY_MS <ms>] [RETRY_MAX_DELAY_MS <ms>] [PROXY <p>] [DEVICE_ID <kind>] [CONSENT_REQUIRED <bool>])
# checks the values (configure stops with a clear message on a bad one) and
# sets REPORTSDK_SETTINGS_HOST, _PORT, _FALLBACK, _KEY, _QUIT_TIMEOUT_MS,
# _MAX_PENDING, _MAX_REQUEST_BYTES, _SPOOL_MAX_REPORTS, _SPOOL_MAX_BYTES,
# _JOURNAL_INTERVAL_MS, _JOURNAL_FLUSH_MS, _RETRY_DELAY_MS, _RETRY_MAX_DELAY_MS, _PROXY,
# _DEVICE_ID and _CONSENT_REQUIRED, the texts that the
# generated source takes, in the caller's scope. The optional values default
# to this build's cache variables. The
# arguments are read with PARSE_ARGV, so that a ';' inside the key stays a
# character of it; the fallback addresses may come as one ';'-separated
# argument or as one argument each.
# reportsdk_check_number(<name> <value> <low> <high> <what>) stops the
# configure unless value is a whole number from low to high, written without
# a leading zero (the generated C++ would read it as octal); what says what
# the number is ("a count", "a number of bytes").
function(reportsdk_check_number name value low high what)
  if(NOT value MATCHES "^(0|[1-9][0-9]*)$" OR value LESS low OR value GREATER high)
    message(FATAL_ERROR "${name} '${value}' is not ${what} from ${low} to ${high}")
  endif()
endfunction()

function(reportsdk_check_settings)
  cmake_parse_arguments(PARSE_ARGV 0 ARG ""
    "HOST;PORT;KEY;QUIT_TIMEOUT_MS;MAX_PENDING;MAX_REQUEST_BYTES;SPOOL_MAX_REPORTS;SPOOL_MAX_BYTES;JOURNAL_INTERVAL_MS;JOURNAL_FLUSH_MS;RETRY_DELAY_MS;RETRY_MAX_DELAY_MS;PROXY;DEVICE_ID;CONSENT_REQUIRED"
    "FALLBACK")
  string(REPLACE "\\;" ";" ARG_FALLBACK "${ARG_FALLBACK}")
  foreach(name QUIT_TIMEOUT_MS MAX_PENDING MAX_REQUEST_BYTES SPOOL_MAX_REPORTS SPOOL_MAX_BYTES
               JOURNAL_INTERVAL_MS JOURNAL_FLUSH_MS RETRY_DELAY_MS RETRY_MAX_DELAY_MS PROXY DEVICE_ID CONSENT_REQUIRED)
    if(NOT DEFINED ARG_${name})
      set(ARG_${name} "${REPORTSDK_${name}}")
    endif()
  endforeach()

  reportsdk_is_ipv6(host_is_ipv6 "${ARG_HOST}")
  if(NOT host_is_ipv6 AND (NOT ARG_HOST MATCHES "^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"
                           OR ARG_HOST MATCHES "\\.\\."))
    message(FATAL_ERROR "REPORTSDK_COLLECTOR_HOST '${ARG_HOST}' is not a host name "
      "(letters, digits, '-' and '.', not starting or ending with '-' or '.') "
      "nor an IPv6 address (without brackets)")
  endif()

  reportsdk_check_number(REPORTSDK_COLLECTOR_PORT "${ARG_PORT}" 1 65535 "a port")

  list(LENGTH ARG_FALLBACK count)
  if(NOT count EQUAL 7)
    message(FATAL_ERROR "REPORTSDK_FALLBACK_ADDRESSES must hold exactly 7 addresses separated by ';', "
      "not ${count}")
  endif()
  set(fallback_initializer "")
  foreach(address IN LISTS ARG_FALLBACK)
    reportsdk_is_ipv4(is_ipv4 "${address}")
    reportsdk_is_ipv6(is_ipv6 "${address}")
    if(NOT is_ipv4 AND NOT is_ipv6)
      message(FATAL_ERROR "REPORTSDK_FALLBACK_ADDRESSES: '${address}' is not a dotted IPv4 "
        "address nor an IPv6 address (without brackets)")
    endif()
    string(APPEND fallback_initializer "\"${address}\", ")
  endforeach()

  # Up to ten minutes: a quit holds the host's calls to the library that long.
  reportsdk_check_number(REPORTSDK_QUIT_TIMEOUT_MS "${ARG_QUIT_TIMEOUT_MS}" 0 600000
    "a number of milliseconds")

  reportsdk_check_number(REPORTSDK_MAX_PENDING "${ARG_MAX_PENDING}" 1 1000000 "a count")

  reportsdk_check_number(REPORTSDK_MAX_REQUEST_BYTES "${ARG_MAX_REQUEST_BYTES}"
    ${REPORTSDK_MIN_REQUEST_BYTES} ${REPORTSDK_MAX_REQUEST_BYTES_LIMIT} "a number of bytes")

  reportsdk_check_number(REPORTSDK_SPOOL_MAX_REPORTS "${ARG_SPOOL_MAX_REPORTS}" 0 1000000 "a count")

  reportsdk_check_number(REPORTSDK_SPOOL_MAX_BYTES "${ARG_SPOOL_MAX_BYTES}"
    ${REPORTSDK_MIN_SPOOL_BYTES} ${REPORTSDK_MAX_SPOOL_BYTES_LIMIT} "a number of bytes")

  # A minute at most: what a crash may cost is the reports of one interval.
  reportsdk_check_number(REPORTSDK_JOURNAL_INTERVAL_MS "${ARG_JOURNAL_INTERVAL_MS}" 0 60000
    "a number of milliseconds")
  reportsdk_check_number(REPORTSDK_JOURNAL_FLUSH_MS "${ARG_JOURNAL_FLUSH_MS}" 0 86400000
    "a number of milliseconds")

  # A day at most: a report waits no longer than that between two rounds.
  reportsdk_check_number(REPORTSDK_RETRY_DELAY_MS "${ARG_RETRY_DELAY_MS}" 0 86400000
    "a number of milliseconds")
  if(NOT ARG_RETRY_MAX_DELAY_MS MATCHES "^[1-9][0-9]*$" OR ARG_RETRY_MAX_DELAY_MS GREATER 86400000
     OR ARG_RETRY_MAX_DELAY_MS LESS ARG_RETRY_DELAY_MS)
    message(FATAL_ERROR "REPORTSDK_RETRY_MAX_DELAY_MS '${ARG_RETRY_MAX_DELAY_MS}' is not a number "
      "of milliseconds from REPORTSDK_RETRY_DELAY_MS (${ARG_RETRY_DELAY_MS}) to 86400000")
  endif()

  # An explicit proxy is a host name, a dotted IPv4 address or a bracketed
  # IPv6 address, then ':' and a port.
  if(NOT ARG_PROXY STREQUAL "system" AND NOT ARG_PROXY STREQUAL "none")
    set(proxy_ok FALSE)
    if(ARG_PROXY MATCHES "^\\[([0-9A-Fa-f:.]+)\\]:([1-9][0-9]*)$")
      set(proxy_port "${CMAKE_MATCH_2}")
      reportsdk_is_ipv6(proxy_ok "${CMAKE_MATCH_1}")
    elseif(ARG_PROXY MATCHES "^([A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?):([1-9][0-9]*)$")
      set(proxy_port "${CMAKE_MATCH_3}")
      if(NOT CMAKE_MATCH_1 MATCHES "\\.\\.")
        set(proxy_ok TRUE)
      endif()
    endif()
    if(NOT proxy_ok OR proxy_port GREATER 65535)
      message(FATAL_ERROR "REPORTSDK_PROXY '${ARG_PROXY}' is not system, none or host:port "
        "(a host name, a dotted IPv4 address or an IPv6 address in brackets, and a port from 1 "
        "to 65535)")
    endif()
  endif()

  if(ARG_DEVICE_ID STREQUAL "hardware")
    set(device_id kHardware)
  elseif(ARG_DEVICE_ID STREQUAL "pseudonymous")
    set(device_id kPseudonymous)
  elseif(ARG_DEVICE_ID STREQUAL "none")
    set(device_id kNone)
  else()
    message(FATAL_ERROR "REPORTSDK_DEVICE_ID '${ARG_DEVICE_ID}' is not one of hardware, "
      "pseudonymous and none")
  endif()

  if(ARG_CONSENT_REQUIRED)
    set(consent_required true)
  else()
    set(consent_required false)
  endif()

  # The key is a secret: the messages describe it, never show it.
  string(LENGTH "${ARG_KEY}" key_length)
  if(NOT key_length EQUAL 13)
    message(FATAL_ERROR "REPORTSDK_KEY_CONSTANT must be exactly 13 printable ASCII characters "
      "(';' counts as one), not ${key_length}")
  endif()
  if(NOT ARG_KEY MATCHES "^[ -~]+$")
    message(FATAL_ERROR "REPORTSDK_KEY_CONSTANT must be exactly 13 printable ASCII characters; "
      "it holds another character")
  endif()
  string(REPLACE "\\" "\\\\" key_escaped "${ARG_KEY}")
  string(REPLACE "\"" "\\\"" key_escaped "${key_escaped}")

  set(REPORTSDK_SETTINGS_HOST "${ARG_HOST}" PARENT_SCOPE)
  set(REPORTSDK_SETTINGS_PORT "${ARG_PORT}" PARENT_SCOPE)
  set(REPORTSDK_SETTINGS_FALLBACK "${fallback_initializer}" PARENT_SCOPE)
  set(REPORTSDK_SETTINGS_KEY "${key_escaped}" PARENT_SCOPE)
  set(REPORTSDK_SETTINGS_QUIT_TIMEOUT_MS "${ARG_QUIT_TIMEOUT_MS}" PARENT_SCOPE)
  set(REPORTSDK_SETTINGS_MAX_PENDING "${ARG_MAX_PENDING}" PARENT_SCOPE)
  set(REPORTSDK_SETTINGS_MAX_REQUEST_BYTES "${ARG_MAX_REQUEST_BYTES}" PARENT_SCOPE)
  set(REPORTSDK_SETTINGS_SPOOL_MAX_REPORTS "${ARG_SPOOL_MAX_REPORTS}" PARENT_SCOPE)
  set(REPORTSDK_SETTINGS_SPOOL_MAX_BYTES "${ARG_SPOOL_MAX_BYTES}" PARENT_SCOPE)
  set(REPORTSDK_SETTINGS_JOURNAL_INTERVAL_MS "${ARG_JOURNAL_INTERVAL_MS}" PARENT_SCOPE)
  set(REPORTSDK_SETTINGS_JOURNAL_FLUSH_MS "${ARG_JOURNAL_FLUSH_MS}" PARENT_SCOPE)
  set(REPORTSDK_SETTINGS_RETRY_DELAY_MS "${ARG_RETRY_DELAY_MS}" PARENT_SCOPE)
  set(REPORTSDK_SETTINGS_RETRY_MAX_DELAY_MS "${ARG_RETRY_MAX_DELAY_MS}" PARENT_SCOPE)
  set(REPORTSDK_SETTINGS_PROXY "${ARG_PROXY}" PARENT_SCOPE)
  set(REPORTSDK_SETTINGS_DEVICE_ID "${device_id}" PARENT_SCOPE)
  set(REPORTSDK_SETTINGS_CONSENT_REQUIRED "${consent_required}" PARENT_SCOPE)
endfunction()

# reportsdk_add_settings(<target> HOST <h> PORT <p> FALLBACK <list> KEY <k>
#                        [QUIT_TIMEOUT_MS <ms>] [MAX_PENDING <n>]
#                        [MAX_REQUEST_BYTES <n>] [SPOOL_MAX_REPORTS <n>]
#                        [SPOOL_MAX_BYTES <n>] [JOURNAL_INTERVAL_MS <ms>]
#                        [JOURNAL_FLUSH_MS <ms>] [RETRY_DELAY_MS <ms>]
#                        [RETRY_MAX_DELAY_MS <ms>] [TLS <bool>]
#                        [PINS <list>] [PROXY <p>] [DEVICE_ID <kind>] [CONSENT_REQUIRED <bool>])
# checks the values as above and makes a static library <target> that
# defines them. TLS is off unless given. With TLS it links the TLS channel,
# so that only TLS builds carry it and its system libraries.
function(reportsdk_add_settings target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG ""
    "HOST;PORT;KEY;QUIT_TIMEOUT_MS;MAX_PENDING;MAX_REQUEST_BYTES;SPOOL_MAX_REPORTS;SPOOL_MAX_BYTES;JOURNAL_INTERVAL_MS;JOURNAL_FLUSH_MS;RETRY_DELAY_MS;RETRY_MAX_DELAY_MS;TLS;PROXY;DEVICE_ID;CONSENT_REQUIRED"
    "FALLBACK;PINS")
  string(REPLACE "\\;" ";" ARG_FALLBACK "${ARG_FALLBACK}")
  string(REPLACE "\\;" ";" ARG_PINS "${ARG_PINS}")
  # An optional value left out arrives empty, which means the default.
  reportsdk_check_settings(HOST "${ARG_HOST}" PORT "${ARG_PORT}" FALLBACK "${ARG_FALLBACK}"
    KEY "${ARG_KEY}" QUIT_TIMEOUT_MS "${ARG_QUIT_TIMEOUT_MS}" MAX_PENDING "${ARG_MAX_PENDING}"
    MAX_REQUEST_BYTES "${ARG_MAX_REQUEST_BYTES}" SPOOL_MAX_REPORTS "${ARG_SPOOL_MAX_REPORTS}"
    SPOOL_MAX_BYTES "${ARG_SPOOL_MAX_BYTES}" JOURNAL_INTERVAL_MS "${ARG_JOURNAL_INTERVAL_MS}"
    JOURNAL_FLUSH_MS "${ARG_JOURNAL_FLUSH_MS}" RETRY_DELAY_MS "${ARG_RETRY_DELAY_MS}"
    RETRY_MAX_DELAY_MS "${ARG_RETRY_MAX_DELAY_MS}" PROXY "${ARG_PROXY}"
    DEVICE_ID "${ARG_DEVICE_ID}" CONSENT_REQUIRED "${ARG_CONSENT_REQUIRED}")
  reportsdk_check_tls("${ARG_TLS}" "${ARG_PINS}")
  set(pin_initializer "")
  foreach(pin IN LISTS ARG_PINS)
    string(APPEND pin_initializer "\"${pin}\", ")
  endforeach()
  if(ARG_TLS)
    set(REPORTSDK_SETTINGS_TLS_FACTORY "&tls::NewTlsConnector")
  else()
    set(REPORTSDK_SETTINGS_TLS_FACTORY "nullptr")
  endif()
  set(REPORTSDK_SETTINGS_PINS "${pin_initializer}")
  set(source ${CMAKE_BINARY_DIR}/generated/${target}.cc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/build_settings.cc.in ${source} @ONLY)
  add_library(${target} STATIC ${source})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  if(ARG_TLS)
    target_link_libraries(${target} PUBLIC reportsdk_tls)
  endif()
endfunction()
