# REPORTSDK_SANITIZE: empty, "address" (AddressSanitizer with
# UndefinedBehaviorSanitizer) or "thread" (ThreadSanitizer).
set(REPORTSDK_SANITIZE "" CACHE STRING "Sanitizers for native builds: '', address or thread")
if(REPORTSDK_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(REPORTSDK_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT REPORTSDK_SANITIZE STREQUAL "")
  message(FATAL_ERROR "REPORTSDK_SANITIZE must be empty, 'address' or 'thread'")
endif()
