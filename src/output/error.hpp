#pragma once
// Failures are values: every fallible operation returns its result or a
// StepError carrying one ErrorCode. Only the command runner turns an error
// into output and an exit code.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "util/json.hpp"

namespace kest {

// The codes of output/error_codes.def, in its order.
enum class ErrorCode : std::uint8_t {
#define KEST_ERROR_CODE(code, exit_code) code,
#include "output/error_codes.def"
#undef KEST_ERROR_CODE
};

inline constexpr std::size_t kErrorCodeCount = 0
#define KEST_ERROR_CODE(code, exit_code) +1
#include "output/error_codes.def"
#undef KEST_ERROR_CODE
    ;

// The code's JSON name, e.g. "E_USAGE".
std::string_view error_code_name(ErrorCode code);

// The process exit code of a failure with this code, from its row: 2 for
// E_USAGE and E_INPUT, 3 for E_CONFIRM_REQUIRED, 1 for every other.
int error_exit_code(ErrorCode code);

struct StepError {
  std::string message;
  std::optional<Json> details;  // absent and a present null are distinct
  ErrorCode code = ErrorCode::E_INTERNAL;

  StepError() = default;
  StepError(ErrorCode c, std::string msg) : message(std::move(msg)), code(c) {}
  StepError(ErrorCode c, std::string msg, Json d) : message(std::move(msg)), details(std::move(d)), code(c) {}
};

// An I/O failure as an E_IO error whose message is the system's error text.
StepError error_from_io(std::error_code ec);
StepError error_from_errno(int err);
// The same naming the file or folder: E_IO "{doing} {path}: {the system's
// text}", e.g. "cannot write /p/CHANGELOG.md: No space left on device".
StepError error_from_io_at(std::string_view doing, const std::filesystem::path& path, std::error_code ec);

// Replaces the error's details with `details`.
StepError error_with_details(StepError err, Json details);

// {"code", "message"} and "details" when present (also when null).
Json error_to_json(const StepError& err);

// Either a value or an error: a StepError, unless a reader with its own
// error texts names another error type (the --input readers' JsonReadError).
template <typename T, typename E = StepError>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E err) : v_(std::in_place_index<1>, std::move(err)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Success without a value, or an error.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E err) : err_(std::move(err)) {}

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }

  E& error() & { return *err_; }
  const E& error() const& { return *err_; }
  E&& error() && { return std::move(*err_); }

 private:
  std::optional<E> err_;
};

// The one way to pass a failure up: `expr` is a Result; when it holds an
// error, the enclosing function returns that error (a function returning
// any Result with the same error type).
//
//   KEST_TRY(write_file(path, text));         // value, if any, unused
//   KEST_TRY_LET(project, project_load(...));  // declares `project`, a Result
//   use(project->manifest);
#define KEST_TRY(expr)                                          \
  do {                                                          \
    if (auto kest_try_result_ = (expr); !kest_try_result_)      \
      return std::move(kest_try_result_).error();               \
  } while (false)

#define KEST_TRY_LET(name, expr) \
  auto name = (expr);            \
  if (!name) return std::move(name).error()

// A step's success: its data, and whether that data is a dry-run plan.
struct StepSuccess {
  Json data;
  bool dry_run = false;
};

using StepOutcome = Result<StepSuccess>;

}  // namespace kest
