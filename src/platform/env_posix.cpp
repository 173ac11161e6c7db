/*
 * Reads variables through getenv and copies the value out, so a later change to the environment
 * cannot alter what the caller holds.
 */
#include "platform/env.hpp"

#include <cstdlib>

namespace kest {

std::optional<std::string> env_nonempty(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> user_profile_dir() {
  if (auto profile = env_nonempty("USERPROFILE")) return std::filesystem::path(*profile);
  if (auto home = env_nonempty("HOME")) return std::filesystem::path(*home);
  return std::nullopt;
}

}  // namespace kest
