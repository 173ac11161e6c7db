# The npm registry's base address is never written into this repository: it is
# read from npm's built-in default at configure time (with empty user and
# global configuration files, so no local setting can change it), unless the
# builder passes -DKEST_NPM_REGISTRY_BASE=... explicitly.

if(NOT KEST_NPM_REGISTRY_BASE)
  find_program(KEST_NPM_PROGRAM npm)
  if(NOT KEST_NPM_PROGRAM)
    message(FATAL_ERROR
      "npm was not found, so the npm registry's default address cannot be read.\n"
      "Install npm, or pass -DKEST_NPM_REGISTRY_BASE=<address> to cmake.")
  endif()
  set(_kest_npm_tmp "${CMAKE_BINARY_DIR}/npm-config-probe")
  file(MAKE_DIRECTORY "${_kest_npm_tmp}")
  file(WRITE "${_kest_npm_tmp}/userconfig" "")
  file(WRITE "${_kest_npm_tmp}/globalconfig" "")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=npm_config_registry --unset=NPM_CONFIG_REGISTRY
            "${KEST_NPM_PROGRAM}" config get registry
            "--userconfig=${_kest_npm_tmp}/userconfig"
            "--globalconfig=${_kest_npm_tmp}/globalconfig"
    WORKING_DIRECTORY "${_kest_npm_tmp}"
    OUTPUT_VARIABLE _kest_npm_registry
    RESULT_VARIABLE _kest_npm_result
    ERROR_QUIET
    TIMEOUT 60)
  string(STRIP "${_kest_npm_registry}" _kest_npm_registry)
  if(NOT _kest_npm_result EQUAL 0 OR NOT _kest_npm_registry MATCHES "^https?://")
    message(FATAL_ERROR
      "`npm config get registry` did not print the registry's default address.\n"
      "Pass -DKEST_NPM_REGISTRY_BASE=<address> to cmake.")
  endif()
  string(REGEX REPLACE "/+$" "" _kest_npm_registry "${_kest_npm_registry}")
  set(KEST_NPM_REGISTRY_BASE "${_kest_npm_registry}" CACHE STRING
      "Base address of the npm registry (no trailing slash)")
endif()
message(STATUS "npm registry base: ${KEST_NPM_REGISTRY_BASE}")
