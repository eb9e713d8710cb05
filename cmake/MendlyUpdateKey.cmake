# The self-update settings built into mendly-desktop: the endpoint's base address and the minisign
# public key the updater verifies installers against.
#
# Development builds leave both empty: the endpoint is the service address the program is built
# with (MENDLY_DEFAULT_SERVER_URL), and minisign makes a key pair once in <build>/update-keys (the
# secret key never leaves that folder and is never committed; the pair is made again only when
# its files are gone).
#
# A build that passes its own MENDLY_TRUSTED_KEYS is one meant to ship: it must pass both, since
# a shipped program that kept the development key would take installers signed by whoever holds
# the build folder. The endpoint must be https, or http to a loopback host.
#
# Sets MENDLY_UPDATE_ENDPOINT_BASE and MENDLY_UPDATE_KEY_SOURCE (the generated source of
# update_pubkey()) for desktop/app.

set(MENDLY_UPDATE_ENDPOINT "" CACHE STRING
  "Base address of the self-update endpoint (https, or http to a loopback host); empty: MENDLY_DEFAULT_SERVER_URL")
set(MENDLY_UPDATE_PUBKEY "" CACHE STRING
  "minisign public key of the self-update, the Base64 of its .pub file; empty: a development pair made in the build folder")

if(NOT "${MENDLY_TRUSTED_KEYS}" STREQUAL "" AND
   ("${MENDLY_UPDATE_PUBKEY}" STREQUAL "" OR "${MENDLY_UPDATE_ENDPOINT}" STREQUAL ""))
  message(FATAL_ERROR "A build with its own MENDLY_TRUSTED_KEYS must pass MENDLY_UPDATE_PUBKEY and "
                      "MENDLY_UPDATE_ENDPOINT too: the development update key would let whoever holds this "
                      "build folder sign installers the program takes")
endif()

set(MENDLY_UPDATE_ENDPOINT_BASE "${MENDLY_UPDATE_ENDPOINT}")
if(MENDLY_UPDATE_ENDPOINT_BASE STREQUAL "")
  set(MENDLY_UPDATE_ENDPOINT_BASE "${MENDLY_DEFAULT_SERVER_URL}")
endif()
string(TOLOWER "${MENDLY_UPDATE_ENDPOINT_BASE}" endpoint_lower)
if(NOT endpoint_lower MATCHES "^https://[^/?#@ ]+(/[^?# ]*)?$" AND
   NOT endpoint_lower MATCHES "^http://(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost|\\[::1\\])(:[0-9]+)?(/[^?# ]*)?$")
  message(FATAL_ERROR "The update endpoint \"${MENDLY_UPDATE_ENDPOINT_BASE}\" must be an https address, or http to "
                      "a loopback host (127.0.0.0/8, ::1, localhost), with no query or fragment")
endif()

set(update_generated_dir "${CMAKE_BINARY_DIR}/generated/update_key")
set(MENDLY_UPDATE_KEY_SOURCE "${update_generated_dir}/update_key.cpp")
if(MENDLY_UPDATE_PUBKEY STREQUAL "")
  find_program(MENDLY_MINISIGN minisign)
  set(update_keys_dir "${CMAKE_BINARY_DIR}/update-keys")
  if(NOT MENDLY_MINISIGN)
    # An empty key: the updater takes no installer at all until scripts/setup has run.
    message(WARNING "minisign is not installed, so this build has no update key; run scripts/setup")
    add_test(NAME app.update_key COMMAND ${CMAKE_COMMAND} -E echo
      "minisign is not installed, so this build has no update key; run scripts/setup")
    set_tests_properties(app.update_key PROPERTIES WILL_FAIL TRUE LABELS unit)
    file(WRITE "${MENDLY_UPDATE_KEY_SOURCE}" "// No update key: minisign was not installed.
#include \"mendly/app/config/generated.h\"
std::string_view mendly::app::config::update_pubkey() noexcept { return {}; }
")
  else()
    add_custom_command(
      OUTPUT "${update_keys_dir}/minisign.pub" "${update_keys_dir}/minisign.key"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${update_keys_dir}"
      COMMAND "${CMAKE_COMMAND}" -P "${CMAKE_CURRENT_LIST_DIR}/MendlyQuietCommand.cmake" --
              "${MENDLY_MINISIGN}" -G -W -f -p "${update_keys_dir}/minisign.pub" -s "${update_keys_dir}/minisign.key"
      COMMENT "Making the development key pair for update signatures"
      VERBATIM)
    add_custom_command(
      OUTPUT "${MENDLY_UPDATE_KEY_SOURCE}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${update_generated_dir}"
      COMMAND mendly-config-gen update-key --file "${update_keys_dir}/minisign.pub" "${MENDLY_UPDATE_KEY_SOURCE}"
      DEPENDS mendly-config-gen "${update_keys_dir}/minisign.pub"
      COMMENT "Building the update key into the program"
      VERBATIM)
  endif()
else()
  add_custom_command(
    OUTPUT "${MENDLY_UPDATE_KEY_SOURCE}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${update_generated_dir}"
    COMMAND mendly-config-gen update-key --text "${MENDLY_UPDATE_PUBKEY}" "${MENDLY_UPDATE_KEY_SOURCE}"
    DEPENDS mendly-config-gen
    COMMENT "Building the update key into the program"
    VERBATIM)
endif()
