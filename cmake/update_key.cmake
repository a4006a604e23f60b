# The publisher's public key for update signatures. The PEM file that
# LAUNCHER_UPDATE_KEY names is turned into the raw point of the curve here,
# at configure time, so the launcher parses no PEM at run time: it embeds
# LAUNCHER_UPDATE_KEY_POINT, X then Y as 128 hexadecimal digits.
#
# Without a publisher's key, a build that runs against demo-platform uses
# the checkout's demo key pair: made once under build/keys (never
# committed), shared by every build tree of the checkout, so demo-platform
# --signing-key build/keys/demo-update.key signs what all of them accept.
option(LAUNCHER_DEMO_UPDATE_KEY "Without LAUNCHER_UPDATE_KEY, use the checkout's demo key pair" ON)
set(LAUNCHER_UPDATE_KEY_POINT "")
set(LAUNCHER_DEMO_KEY_DIR ${CMAKE_SOURCE_DIR}/build/keys)
# The demo pair's private key, for demo-platform --signing-key; empty when
# the build embeds another key.
set(LAUNCHER_DEMO_SIGNING_KEY "")
set(_update_key_file "${LAUNCHER_UPDATE_KEY}")
if(NOT _update_key_file AND LAUNCHER_DEMO_UPDATE_KEY)
  find_program(OPENSSL_PROGRAM openssl REQUIRED)
  file(MAKE_DIRECTORY ${LAUNCHER_DEMO_KEY_DIR})
  # Build trees configured at the same time make one pair between them.
  file(LOCK ${LAUNCHER_DEMO_KEY_DIR}/.lock GUARD FILE TIMEOUT 60)
  if(NOT EXISTS ${LAUNCHER_DEMO_KEY_DIR}/demo-update.pem)
    execute_process(
      COMMAND ${OPENSSL_PROGRAM} genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256
              -out ${LAUNCHER_DEMO_KEY_DIR}/demo-update.key
      COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
    execute_process(
      COMMAND ${OPENSSL_PROGRAM} pkey -in ${LAUNCHER_DEMO_KEY_DIR}/demo-update.key -pubout
              -out ${LAUNCHER_DEMO_KEY_DIR}/demo-update.pem.tmp
      COMMAND_ERROR_IS_FATAL ANY)
    file(RENAME ${LAUNCHER_DEMO_KEY_DIR}/demo-update.pem.tmp ${LAUNCHER_DEMO_KEY_DIR}/demo-update.pem)
  endif()
  file(LOCK ${LAUNCHER_DEMO_KEY_DIR}/.lock RELEASE)
  set(_update_key_file ${LAUNCHER_DEMO_KEY_DIR}/demo-update.pem)
  set(LAUNCHER_DEMO_SIGNING_KEY ${LAUNCHER_DEMO_KEY_DIR}/demo-update.key)
endif()
if(_update_key_file)
  find_program(OPENSSL_PROGRAM openssl REQUIRED)
  set(_key_der ${CMAKE_BINARY_DIR}/generated/update_key.der)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
  execute_process(
    COMMAND ${OPENSSL_PROGRAM} pkey -pubin -in ${_update_key_file} -outform DER -out ${_key_der}
    RESULT_VARIABLE _key_rc ERROR_VARIABLE _key_error)
  if(NOT _key_rc EQUAL 0)
    message(FATAL_ERROR "update key: cannot read ${_update_key_file}: ${_key_error}")
  endif()
  file(READ ${_key_der} _key_hex HEX)
  # The SubjectPublicKeyInfo of a P-256 key: the fixed algorithm block, then
  # the uncompressed point (04, X, Y).
  set(_p256_prefix "3059301306072a8648ce3d020106082a8648ce3d03010703420004")
  string(LENGTH "${_key_hex}" _key_length)
  if(NOT _key_length EQUAL 182 OR NOT _key_hex MATCHES "^${_p256_prefix}")
    message(FATAL_ERROR "update key: ${_update_key_file} is not an ECDSA P-256 public key")
  endif()
  string(SUBSTRING "${_key_hex}" 54 128 LAUNCHER_UPDATE_KEY_POINT)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_update_key_file})
endif()
