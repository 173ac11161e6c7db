#include "output/error.hpp"

#include <array>
#include <cstring>

namespace kest {

namespace {

constexpr std::array<std::string_view, kErrorCodeCount> kNames = {
    "E_USAGE",       "E_INPUT",          "E_CONFIRM_REQUIRED", "E_DIRTY_TREE",
    "E_TOOL_MISSING", "E_COMMAND_FAILED", "E_IO",               "E_NOT_FOUND",
    "E_ALREADY_EXISTS", "E_SECRETS_FOUND", "E_CHECK_FAILED",   "E_PRECONDITION",
    "E_RATE_LIMITED", "E_COOLDOWN",       "E_TIMEOUT",          "E_INTERNAL",
};

// Exit codes of the first codes; every later code exits with 1.
constexpr std::array<int, 3> kExitCodes = {2, 2, 3};

}  // namespace

std::string_view error_code_name(ErrorCode code) {
  const auto i = static_cast<std::size_t>(code);
  return i < kNames.size() ? kNames[i] : "E_INTERNAL";
}

int error_exit_code(ErrorCode code) {
  const auto i = static_cast<std::size_t>(code);
  return i < kExitCodes.size() ? kExitCodes[i] : 1;
}

StepError error_from_io(std::error_code ec) { return StepError(ErrorCode::E_IO, ec.message()); }

StepError error_from_errno(int err) { return error_from_io(std::error_code(err, std::generic_category())); }

StepError error_with_details(StepError err, Json details) {
  err.details = std::move(details);
  return err;
}

Json error_to_json(const StepError& err) {
  Json out = Json::object();
  out["code"] = std::string(error_code_name(err.code));
  out["message"] = err.message;
  if (err.details) out["details"] = *err.details;
  return out;
}

}  // namespace kest
