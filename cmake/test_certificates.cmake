# Keys and certificates for the TLS tests and benchmarks, made with openssl by
# tests/support/make_test_certificates.sh into folder once (never kept in the
# sources), and again when the script has changed since (its hash is kept
# beside them); pin_variable receives the base64 pin of the self-signed one.
function(reportsdk_make_test_certificates folder pin_variable)
  set(script ${PROJECT_SOURCE_DIR}/tests/support/make_test_certificates.sh)
  file(SHA256 ${script} script_hash)
  set(made_hash "")
  if(EXISTS ${folder}/made_by.sha256)
    file(STRINGS ${folder}/made_by.sha256 made_hash LIMIT_COUNT 1)
  endif()
  if(NOT EXISTS ${folder}/forged_issuer.pem OR NOT made_hash STREQUAL script_hash)
    file(REMOVE ${folder}/forged_issuer.pem ${folder}/made_by.sha256)
    execute_process(COMMAND ${script} ${folder} RESULT_VARIABLE made)
    if(NOT made EQUAL 0)
      message(FATAL_ERROR "tests/support/make_test_certificates.sh failed")
    endif()
    file(WRITE ${folder}/made_by.sha256 "${script_hash}\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  file(STRINGS ${folder}/pinned.pin pin LIMIT_COUNT 1)
  set(${pin_variable} ${pin} PARENT_SCOPE)
endfunction()
