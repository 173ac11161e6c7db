/*
 * Maps each ErrorCode to its name and exit code and builds StepError values from system errors.
 * Names and exit codes come from one table, and error_to_json gives the form that goes into the
 * error envelope.
 */
#include "output/error.hpp"

#include <array>
#include <cstring>

#include "platform/path_text.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

struct ErrorCodeRow {
  std::string_view name;
  int exit_code;
};

// Includes the same list as the enum, so a code's numeric value is its row index here.
constexpr auto kRows = std::to_array<ErrorCodeRow>({
#define KEST_ERROR_CODE(code, exit_code) {#code, exit_code},
#include "output/error_codes.def"
#undef KEST_ERROR_CODE
});

// 0 is success and 101 the invariant stop: a failure exits with neither.
static_assert([] {
  for (const auto& row : kRows)
    if (row.exit_code < 1 || row.exit_code > 3) return false;
  return true;
}(), "an error code exits with 1, 2 or 3");

}  // namespace

std::string_view error_code_name(ErrorCode code) {
  // A value outside the table is reported as E_INTERNAL, and error_exit_code gives it 1.
  const auto i = static_cast<std::size_t>(code);
  return i < kRows.size() ? kRows[i].name : "E_INTERNAL";
}

int error_exit_code(ErrorCode code) {
  const auto i = static_cast<std::size_t>(code);
  return i < kRows.size() ? kRows[i].exit_code : 1;
}

StepError error_from_io(std::error_code ec) { return StepError(ErrorCode::E_IO, ec.message()); }

StepError error_from_io_at(std::string_view doing, const std::filesystem::path& path, std::error_code ec) {
  // File names need not be valid UTF-8, while the message ends up in JSON.
  return StepError(ErrorCode::E_IO, std::string(doing) + " " + utf8_lossy(path_text(path)) + ": " + ec.message());
}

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
