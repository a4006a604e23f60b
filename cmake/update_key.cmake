# The publisher's public key for update signatures. The PEM file that
# LAUNCHER_UPDATE_KEY names is turned into the raw point of the curve here,
# at configure time, so the launcher parses no PEM at run time: it embeds
# LAUNCHER_UPDATE_KEY_POINT, X then Y as 128 hexadecimal digits.
set(LAUNCHER_UPDATE_KEY_POINT "")
if(LAUNCHER_UPDATE_KEY)
  find_program(OPENSSL_PROGRAM openssl REQUIRED)
  set(_key_der ${CMAKE_BINARY_DIR}/generated/update_key.der)
  execute_process(
    COMMAND ${OPENSSL_PROGRAM} pkey -pubin -in ${LAUNCHER_UPDATE_KEY} -outform DER -out ${_key_der}
    RESULT_VARIABLE _key_rc ERROR_VARIABLE _key_error)
  if(NOT _key_rc EQUAL 0)
    message(FATAL_ERROR "LAUNCHER_UPDATE_KEY: cannot read ${LAUNCHER_UPDATE_KEY}: ${_key_error}")
  endif()
  file(READ ${_key_der} _key_hex HEX)
  # The SubjectPublicKeyInfo of a P-256 key: the fixed algorithm block, then
  # the uncompressed point (04, X, Y).
  set(_p256_prefix "3059301306072a8648ce3d020106082a8648ce3d03010703420004")
  string(LENGTH "${_key_hex}" _key_length)
  if(NOT _key_length EQUAL 182 OR NOT _key_hex MATCHES "^${_p256_prefix}")
    message(FATAL_ERROR "LAUNCHER_UPDATE_KEY: ${LAUNCHER_UPDATE_KEY} is not an ECDSA P-256 public key")
  endif()
  string(SUBSTRING "${_key_hex}" 54 128 LAUNCHER_UPDATE_KEY_POINT)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LAUNCHER_UPDATE_KEY})
endif()
