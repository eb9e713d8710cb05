# The built-in catalog beside the programs and the trusted-key text built into both of them.
#
# Development builds (MENDLY_TRUSTED_KEYS empty, the default): mendly-catalog-tool makes a key pair
# once, in <build>/catalog-keys (the private key never leaves that folder and is never committed),
# signs the copy of shared/catalog in ${MENDLY_RUNTIME_DIR}/catalog with it under the key id "dev",
# and its trusted-key text becomes the programs' built-in text:
#   {
#     "dev": "<44 Base64 characters>"
#   }
# that is 2 + 56 + 2 = 60 bytes over three lines, the last one ending in a line break.
#
# Release builds pass MENDLY_TRUSTED_KEYS (the JSON text {"<id>":"<Base64 public key>"}, built in
# byte for byte) and, to sign the built-in catalog, MENDLY_CATALOG_SIGNING_KEY (a signing key file
# as mendly-catalog-tool keygen writes it) with MENDLY_CATALOG_KEY_ID (needed only when the text
# names more than one key). Without a signing key the catalog is copied unsigned and the programs
# will refuse it until it is signed.
#
# Targets: mendly::trusted_keys (builtin_trusted_keys(), mendly/common/trusted_keys.h), which both
# programs link; mendly_builtin_catalog, part of the default build.

set(MENDLY_TRUSTED_KEYS "" CACHE STRING
  "Trusted-key text built into the programs, {\"<id>\":\"<Base64 public key>\"}; empty: the build's development key pair (key id dev)")
set(MENDLY_CATALOG_SIGNING_KEY "" CACHE FILEPATH
  "Signing key file for the built-in catalog when MENDLY_TRUSTED_KEYS is given")
set(MENDLY_CATALOG_KEY_ID "" CACHE STRING
  "Key id of MENDLY_CATALOG_SIGNING_KEY in MENDLY_TRUSTED_KEYS (default: its only key)")

if(NOT TARGET mendly-catalog-tool)
  message(STATUS "Built-in catalog and trusted keys: skipped, mendly-catalog-tool is not part of this tree")
  return()
endif()

set(mendly_generated_dir "${CMAKE_BINARY_DIR}/generated/trusted_keys")
set(mendly_catalog_signing_key "")
set(mendly_catalog_key_id "")

if(MENDLY_TRUSTED_KEYS STREQUAL "")
  set(MENDLY_DEV_KEYS_DIR "${CMAKE_BINARY_DIR}/catalog-keys")
  set(mendly_trusted_keys_file "${MENDLY_DEV_KEYS_DIR}/trusted_keys.json")
  set(mendly_catalog_signing_key "${MENDLY_DEV_KEYS_DIR}/signing.key")
  set(mendly_catalog_key_id dev)
  if(NOT MENDLY_CATALOG_SIGNING_KEY STREQUAL "" OR NOT MENDLY_CATALOG_KEY_ID STREQUAL "")
    message(WARNING "MENDLY_CATALOG_SIGNING_KEY and MENDLY_CATALOG_KEY_ID count only together with "
                    "MENDLY_TRUSTED_KEYS; this build signs with its development key")
  endif()
  # No file dependency on the tool, so rebuilding it keeps the key: the pair is made once, and
  # again only when its files are gone.
  add_custom_command(
    OUTPUT "${mendly_catalog_signing_key}" "${MENDLY_DEV_KEYS_DIR}/signing.pub" "${mendly_trusted_keys_file}"
    COMMAND "${CMAKE_COMMAND}" -P "${CMAKE_CURRENT_LIST_DIR}/MendlyQuietCommand.cmake" --
            "$<TARGET_FILE:mendly-catalog-tool>" keygen "${MENDLY_DEV_KEYS_DIR}" --key-id dev --force
    COMMENT "Making the development key pair for catalog signatures"
    VERBATIM)
else()
  # The form only; mendly-catalog-tool check reads every key when it checks the signed catalog.
  set(keys_form_error "MENDLY_TRUSTED_KEYS must be a JSON object of key ids and Base64 public keys")
  string(JSON keys_type ERROR_VARIABLE keys_error TYPE "${MENDLY_TRUSTED_KEYS}")
  if(keys_error OR NOT keys_type STREQUAL "OBJECT")
    message(FATAL_ERROR "${keys_form_error}")
  endif()
  string(JSON key_count LENGTH "${MENDLY_TRUSTED_KEYS}")
  if(key_count EQUAL 0)
    message(FATAL_ERROR "${keys_form_error}")
  endif()
  math(EXPR last_key "${key_count} - 1")
  foreach(index RANGE ${last_key})
    string(JSON key_name MEMBER "${MENDLY_TRUSTED_KEYS}" ${index})
    string(JSON key_type TYPE "${MENDLY_TRUSTED_KEYS}" "${key_name}")
    if(NOT key_type STREQUAL "STRING")
      message(FATAL_ERROR "${keys_form_error}")
    endif()
  endforeach()
  set(mendly_trusted_keys_file "${mendly_generated_dir}/trusted_keys.json")
  # Rewritten only when the setting changes, so the programs relink only then.
  file(WRITE "${mendly_trusted_keys_file}.new" "${MENDLY_TRUSTED_KEYS}")
  file(COPY_FILE "${mendly_trusted_keys_file}.new" "${mendly_trusted_keys_file}" ONLY_IF_DIFFERENT)
  file(REMOVE "${mendly_trusted_keys_file}.new")

  if(NOT MENDLY_CATALOG_SIGNING_KEY STREQUAL "")
    set(mendly_catalog_signing_key "${MENDLY_CATALOG_SIGNING_KEY}")
    set(mendly_catalog_key_id "${MENDLY_CATALOG_KEY_ID}")
    if(mendly_catalog_key_id STREQUAL "")
      if(NOT key_count EQUAL 1)
        message(FATAL_ERROR "MENDLY_TRUSTED_KEYS names ${key_count} keys: set MENDLY_CATALOG_KEY_ID to the one "
                            "of MENDLY_CATALOG_SIGNING_KEY")
      endif()
      string(JSON mendly_catalog_key_id MEMBER "${MENDLY_TRUSTED_KEYS}" 0)
    endif()
    string(JSON signing_public_key ERROR_VARIABLE member_error GET "${MENDLY_TRUSTED_KEYS}" "${mendly_catalog_key_id}")
    if(member_error)
      message(FATAL_ERROR "MENDLY_CATALOG_KEY_ID \"${mendly_catalog_key_id}\" is not a key of MENDLY_TRUSTED_KEYS")
    endif()
  else()
    message(STATUS "Built-in catalog: MENDLY_TRUSTED_KEYS is set but MENDLY_CATALOG_SIGNING_KEY is not, so "
                   "${MENDLY_RUNTIME_DIR}/catalog is copied unsigned; sign it with mendly-catalog-tool sign "
                   "before the programs can load it")
  endif()
endif()

# The text as C++ source, remade whenever the key file changes.
set(mendly_trusted_keys_source "${mendly_generated_dir}/trusted_keys.cpp")
add_custom_command(
  OUTPUT "${mendly_trusted_keys_source}"
  COMMAND "${CMAKE_COMMAND}" "-DKEYS_FILE=${mendly_trusted_keys_file}" "-DOUTPUT=${mendly_trusted_keys_source}"
          -P "${CMAKE_CURRENT_LIST_DIR}/MendlyTrustedKeysSource.cmake"
  DEPENDS "${mendly_trusted_keys_file}" "${CMAKE_CURRENT_LIST_DIR}/MendlyTrustedKeysSource.cmake"
  COMMENT "Building the trusted-key text into the programs"
  VERBATIM)
add_library(mendly_trusted_keys STATIC "${mendly_trusted_keys_source}")
target_include_directories(mendly_trusted_keys PUBLIC "${MENDLY_SOURCE_ROOT}/desktop/common/include")
mendly_target_defaults(mendly_trusted_keys)
add_library(mendly::trusted_keys ALIAS mendly_trusted_keys)

# The built-in catalog: shared/catalog copied beside the programs, signed there, then loaded once
# with the built-in trusted keys so that a catalog the programs would refuse fails the build.
set(mendly_catalog_source "${MENDLY_SOURCE_ROOT}/shared/catalog")
set(MENDLY_BUILTIN_CATALOG_DIR "${MENDLY_RUNTIME_DIR}/catalog")
file(GLOB_RECURSE mendly_catalog_files CONFIGURE_DEPENDS RELATIVE "${mendly_catalog_source}"
     "${mendly_catalog_source}/*")
list(FILTER mendly_catalog_files EXCLUDE REGEX "(^|/)catalog\\.sig\\.json$")
set(MENDLY_BUILTIN_CATALOG_SIGNED OFF)
if(NOT "catalog.json" IN_LIST mendly_catalog_files)
  message(STATUS "Built-in catalog: ${mendly_catalog_source}/catalog.json is missing; nothing to copy")
  return()
endif()

set(catalog_inputs "")
set(catalog_outputs "")
foreach(file IN LISTS mendly_catalog_files)
  list(APPEND catalog_inputs "${mendly_catalog_source}/${file}")
  list(APPEND catalog_outputs "${MENDLY_BUILTIN_CATALOG_DIR}/${file}")
endforeach()
set(catalog_comment "Copying the built-in catalog (unsigned)")
set(catalog_commands
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${MENDLY_BUILTIN_CATALOG_DIR}"
  COMMAND "${CMAKE_COMMAND}" -E copy_directory "${mendly_catalog_source}" "${MENDLY_BUILTIN_CATALOG_DIR}")
if(NOT mendly_catalog_signing_key STREQUAL "")
  set(MENDLY_BUILTIN_CATALOG_SIGNED ON)
  set(catalog_comment "Copying and signing the built-in catalog")
  list(APPEND catalog_inputs "${mendly_catalog_signing_key}" "${mendly_trusted_keys_file}")
  list(APPEND catalog_outputs "${MENDLY_BUILTIN_CATALOG_DIR}/catalog.sig.json")
  list(APPEND catalog_commands
    COMMAND mendly-catalog-tool sign "${MENDLY_BUILTIN_CATALOG_DIR}"
            --key "${mendly_catalog_signing_key}" --key-id "${mendly_catalog_key_id}"
    COMMAND mendly-catalog-tool check "${MENDLY_BUILTIN_CATALOG_DIR}" --trusted-keys "${mendly_trusted_keys_file}")
endif()
add_custom_command(
  OUTPUT ${catalog_outputs}
  ${catalog_commands}
  DEPENDS ${catalog_inputs}
  COMMENT "${catalog_comment}"
  VERBATIM)
add_custom_target(mendly_builtin_catalog ALL DEPENDS ${catalog_outputs})
# The programs look for the catalog beside themselves, so building one of them alone brings it too.
# (Their folders are added before this file, so the dependency is set here.)
foreach(program IN ITEMS mendly-desktop mendly-helper)
  if(TARGET ${program})
    add_dependencies(${program} mendly_builtin_catalog)
  endif()
endforeach()

# The build's own catalog loads with the built-in keys, and the default text has its layout: a test
# of catalog-tool's unit program, there only when this build signs the catalog.
if(MENDLY_BUILTIN_CATALOG_SIGNED AND TARGET catalog_tool_unit)
  target_sources(catalog_tool_unit PRIVATE
    "${MENDLY_SOURCE_ROOT}/tools/catalog-tool/tests/builtin/builtin_catalog_test.cpp")
  target_link_libraries(catalog_tool_unit PRIVATE mendly::common mendly::trusted_keys)
  add_dependencies(catalog_tool_unit mendly_builtin_catalog)
  target_compile_definitions(catalog_tool_unit PRIVATE
    MENDLY_BUILTIN_CATALOG_DIR="${MENDLY_BUILTIN_CATALOG_DIR}"
    MENDLY_CATALOG_SOURCE_DIR="${mendly_catalog_source}"
    MENDLY_CATALOG_KEY_ID="${mendly_catalog_key_id}"
    MENDLY_DEV_KEYS_DIR="${MENDLY_DEV_KEYS_DIR}")
endif()

# devservice's scenario catalog: the functions its scenarios call, with shell scripts for the
# simulated powershell.exe. Copied beside the programs and signed like the built-in catalog, then
# checked with the built-in keys, so that the program loads it as a downloaded catalog would be.
set(mendly_scenario_catalog_source "${MENDLY_SOURCE_ROOT}/tools/devservice/scenarios/catalog")
set(MENDLY_SCENARIO_CATALOG_DIR "${MENDLY_RUNTIME_DIR}/scenario-catalog")
if(EXISTS "${mendly_scenario_catalog_source}/catalog.json")
  file(GLOB_RECURSE scenario_catalog_files CONFIGURE_DEPENDS RELATIVE "${mendly_scenario_catalog_source}"
       "${mendly_scenario_catalog_source}/*")
  list(FILTER scenario_catalog_files EXCLUDE REGEX "(^|/)catalog\\.sig\\.json$")
  set(scenario_inputs "")
  set(scenario_outputs "")
  foreach(file IN LISTS scenario_catalog_files)
    list(APPEND scenario_inputs "${mendly_scenario_catalog_source}/${file}")
    list(APPEND scenario_outputs "${MENDLY_SCENARIO_CATALOG_DIR}/${file}")
  endforeach()
  set(scenario_commands
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${MENDLY_SCENARIO_CATALOG_DIR}"
    COMMAND "${CMAKE_COMMAND}" -E copy_directory "${mendly_scenario_catalog_source}" "${MENDLY_SCENARIO_CATALOG_DIR}")
  set(scenario_comment "Copying devservice's scenario catalog (unsigned)")
  if(MENDLY_BUILTIN_CATALOG_SIGNED)
    set(scenario_comment "Copying and signing devservice's scenario catalog")
    list(APPEND scenario_inputs "${mendly_catalog_signing_key}" "${mendly_trusted_keys_file}")
    list(APPEND scenario_outputs "${MENDLY_SCENARIO_CATALOG_DIR}/catalog.sig.json")
    list(APPEND scenario_commands
      COMMAND mendly-catalog-tool sign "${MENDLY_SCENARIO_CATALOG_DIR}"
              --key "${mendly_catalog_signing_key}" --key-id "${mendly_catalog_key_id}"
      COMMAND mendly-catalog-tool check "${MENDLY_SCENARIO_CATALOG_DIR}" --trusted-keys "${mendly_trusted_keys_file}")
  endif()
  add_custom_command(
    OUTPUT ${scenario_outputs}
    ${scenario_commands}
    DEPENDS ${scenario_inputs}
    COMMENT "${scenario_comment}"
    VERBATIM)
  add_custom_target(mendly_scenario_catalog ALL DEPENDS ${scenario_outputs})
endif()
