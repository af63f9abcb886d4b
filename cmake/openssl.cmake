# OpenSSL >= 3.5 (libcrypto): ML-DSA-65 first appears in 3.5. Unless OPENSSL_ROOT_DIR is
# given, the bootstrap script provides one (the system's when new enough, otherwise a
# static build cached outside the checkout) and tells us where it is.
if(WIN32)
  set(vorn_openssl_target mingw64)
else()
  set(vorn_openssl_target native)
endif()
if(NOT OPENSSL_ROOT_DIR)
  execute_process(
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/bootstrap-openssl.sh ${vorn_openssl_target}
    OUTPUT_VARIABLE vorn_openssl_prefix
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE vorn_openssl_result)
  if(NOT vorn_openssl_result EQUAL 0)
    message(FATAL_ERROR "OpenSSL bootstrap failed")
  endif()
  if(NOT vorn_openssl_prefix STREQUAL "system")
    set(OPENSSL_ROOT_DIR ${vorn_openssl_prefix} CACHE PATH "OpenSSL install prefix" FORCE)
  endif()
endif()
if(OPENSSL_ROOT_DIR)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  # A cross-build searches only below its find roots; the cached install is one of them.
  if(CMAKE_CROSSCOMPILING)
    list(APPEND CMAKE_FIND_ROOT_PATH ${OPENSSL_ROOT_DIR})
  endif()
endif()
find_package(OpenSSL 3.5 REQUIRED COMPONENTS Crypto)
message(STATUS "OpenSSL ${OPENSSL_VERSION}: ${OPENSSL_CRYPTO_LIBRARY}")
