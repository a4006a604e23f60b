# The publisher's public key for update signatures. The PEM file that
# LAUNCHER_UPDATE_KEY names is turned into the raw point of the curve here,
# at configure time, so the launcher parses no PEM at run time: it embeds
# LAUNCHER_UPDATE_KEY_POINT, X then Y as 128 hexadecimal digits.
#
# Keys fail closed. A build whose update server is not the demo's address
# must be given the publisher's key. Without one, a build that runs against
# demo-platform uses the checkout's demo key pair: made once under
# build/keys (never committed, its private half in the build tree), shared
# by every build tree of the checkout, so demo-platform --signing-key
# build/keys/demo-update.key signs what all of them accept. That pair is
# never accepted with any other address. Unsigned updates exist only when
# asked for by name.
option(LAUNCHER_DEMO_UPDATE_KEY "Without LAUNCHER_UPDATE_KEY, use the checkout's demo key pair (demo address only)" ON)
option(LAUNCHER_ALLOW_UNSIGNED_UPDATES "Without LAUNCHER_UPDATE_KEY, take update manifests unsigned" OFF)
set(LAUNCHER_DEMO_UPDATE_SERVER "http://127.0.0.1:8680")
set(LAUNCHER_UPDATE_KEY_POINT "")
set(LAUNCHER_DEMO_KEY_DIR ${CMAKE_SOURCE_DIR}/build/keys)
# The demo pair's private key, for demo-platform --signing-key; empty when
# the build embeds another key.
set(LAUNCHER_DEMO_SIGNING_KEY "")

if(UPDATE_SERVER_URL STREQUAL LAUNCHER_DEMO_UPDATE_SERVER)
  set(_demo_addresses ON)
else()
  set(_demo_addresses OFF)
endif()

# The point of the P-256 public key in the PEM file pem, into out.
function(update_key_point pem out)
  find_program(OPENSSL_PROGRAM openssl REQUIRED)
  get_filename_component(_name "${pem}" NAME)
  set(_der ${CMAKE_BINARY_DIR}/generated/${_name}.der)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
  execute_process(
    COMMAND ${OPENSSL_PROGRAM} pkey -pubin -in ${pem} -outform DER -out ${_der}
    RESULT_VARIABLE _rc ERROR_VARIABLE _error)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "update key: cannot read ${pem}: ${_error}")
  endif()
  file(READ ${_der} _hex HEX)
  file(REMOVE ${_der})
  # The SubjectPublicKeyInfo of a P-256 key: the fixed algorithm block, then
  # the uncompressed point (04, X, Y).
  set(_p256_prefix "3059301306072a8648ce3d020106082a8648ce3d03010703420004")
  string(LENGTH "${_hex}" _length)
  if(NOT _length EQUAL 182 OR NOT _hex MATCHES "^${_p256_prefix}")
    message(FATAL_ERROR "update key: ${pem} is not an ECDSA P-256 public key")
  endif()
  string(SUBSTRING "${_hex}" 54 128 _point)
  set(${out} ${_point} PARENT_SCOPE)
endfunction()

# Makes the checkout's demo pair once.
function(make_demo_update_key)
  find_program(OPENSSL_PROGRAM openssl REQUIRED)
  file(MAKE_DIRECTORY ${LAUNCHER_DEMO_KEY_DIR})
  # Build trees configured at the same time make one pair between them.
  file(LOCK ${LAUNCHER_DEMO_KEY_DIR}/.lock GUARD FUNCTION TIMEOUT 60)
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
endfunction()

if(LAUNCHER_UPDATE_KEY)
  update_key_point("${LAUNCHER_UPDATE_KEY}" LAUNCHER_UPDATE_KEY_POINT)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LAUNCHER_UPDATE_KEY})
  # The demo pair's private half lies in the build tree: whoever has the
  # tree could sign for every player of a real update server.
  if(NOT _demo_addresses AND EXISTS ${LAUNCHER_DEMO_KEY_DIR}/demo-update.pem)
    update_key_point(${LAUNCHER_DEMO_KEY_DIR}/demo-update.pem _demo_point)
    if(_demo_point STREQUAL LAUNCHER_UPDATE_KEY_POINT)
      message(FATAL_ERROR "update key: LAUNCHER_UPDATE_KEY is the checkout's demo key, which is "
                          "accepted only with UPDATE_SERVER_URL=${LAUNCHER_DEMO_UPDATE_SERVER}; give "
                          "LAUNCHER_UPDATE_KEY the publisher's public key")
    endif()
  endif()
  if(LAUNCHER_ALLOW_UNSIGNED_UPDATES)
    message(WARNING "update key: LAUNCHER_ALLOW_UNSIGNED_UPDATES is ignored: LAUNCHER_UPDATE_KEY is given")
  endif()
elseif(LAUNCHER_ALLOW_UNSIGNED_UPDATES)
  message(WARNING "update key: LAUNCHER_ALLOW_UNSIGNED_UPDATES=ON: this launcher takes update "
                  "manifests without a signature, so anyone on the path to ${UPDATE_SERVER_URL} "
                  "can replace its executable")
elseif(_demo_addresses AND LAUNCHER_DEMO_UPDATE_KEY)
  make_demo_update_key()
  update_key_point(${LAUNCHER_DEMO_KEY_DIR}/demo-update.pem LAUNCHER_UPDATE_KEY_POINT)
  set(LAUNCHER_DEMO_SIGNING_KEY ${LAUNCHER_DEMO_KEY_DIR}/demo-update.key)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LAUNCHER_DEMO_KEY_DIR}/demo-update.pem)
elseif(_demo_addresses)
  message(FATAL_ERROR "update key: LAUNCHER_DEMO_UPDATE_KEY=OFF and no LAUNCHER_UPDATE_KEY: give "
                      "LAUNCHER_UPDATE_KEY the publisher's public key (a PEM file), or "
                      "LAUNCHER_ALLOW_UNSIGNED_UPDATES=ON for a launcher that takes updates unsigned")
else()
  message(FATAL_ERROR "update key: UPDATE_SERVER_URL=${UPDATE_SERVER_URL} is not the demo's address, "
                      "so the build needs LAUNCHER_UPDATE_KEY, the publisher's public key (a PEM "
                      "file); the checkout's demo key is accepted only with the demo address")
endif()
