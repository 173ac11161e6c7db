# The JSON library is header-only, so a cross build can use the build
# machine's copy. Its package configuration would put the whole host include
# folder on the compiler's path, whose C library headers would then shadow the
# target's; only the library's own folder is copied into the build instead.

find_path(KEST_HOST_JSON_INCLUDE nlohmann/json.hpp
  PATHS /usr/include /usr/local/include
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT KEST_HOST_JSON_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp was not found on the build machine (Debian: nlohmann-json3-dev)")
endif()
set(_kest_json_copy "${PROJECT_BINARY_DIR}/host-headers")
file(COPY "${KEST_HOST_JSON_INCLUDE}/nlohmann" DESTINATION "${_kest_json_copy}")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_kest_json_copy}")
