# Keys and certificates for the TLS tests and benchmarks, made with openssl by
# tests/support/make_test_certificates.sh into folder once (never kept in the
# sources); pin_variable receives the base64 pin of the self-signed one.
function(reportsdk_make_test_certificates folder pin_variable)
  if(NOT EXISTS ${folder}/forged_issuer.pem)
    execute_process(
      COMMAND ${PROJECT_SOURCE_DIR}/tests/support/make_test_certificates.sh ${folder}
      RESULT_VARIABLE made)
    if(NOT made EQUAL 0)
      message(FATAL_ERROR "tests/support/make_test_certificates.sh failed")
    endif()
  endif()
  file(STRINGS ${folder}/pinned.pin pin LIMIT_COUNT 1)
  set(${pin_variable} ${pin} PARENT_SCOPE)
endfunction()
