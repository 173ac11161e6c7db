#include "steps/input.hpp"

#include <cerrno>
#include <string>

#include "platform/path_text.hpp"
#include "proc/interrupt.hpp"
#include "proc/interruptible_read.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

StepError too_large(std::size_t max_mib) {
  return StepError(ErrorCode::E_INPUT,
                   "--input is larger than " + std::to_string(max_mib) + " MiB; pass a smaller JSON object");
}

// A signal while the input was awaited (a pipe, or a FIFO whose writer has
// written nothing yet) ends the run: nothing of it was done.
StepError interrupted_intake() { return interrupt_before_execution().value_or(error_from_errno(EINTR)); }

Result<std::string> read_stream(std::FILE* in, std::size_t max_mib) {
  const std::size_t max_bytes = max_mib << 20;
  // One byte past the limit tells a text that is too large.
  auto got = interruptible_read_stream(in, max_bytes + 1);
  if (got.interrupted) return interrupted_intake();
  if (got.bytes.size() > max_bytes) return too_large(max_mib);
  if (got.error) return error_from_io(got.error);
  if (!utf8_valid(got.bytes)) return error_from_io(std::make_error_code(std::errc::illegal_byte_sequence));
  return std::move(got.bytes);
}

Result<std::string> read_input_file(std::string_view input, std::size_t max_mib) {
  const std::size_t max_bytes = max_mib << 20;
  auto got = interruptible_read_path(path_from_utf8(input), max_bytes + 1);
  if (got.interrupted) return interrupted_intake();
  std::error_code ec = got.error;
  if (!ec && got.bytes.size() > max_bytes) return too_large(max_mib);
  if (!ec && !utf8_valid(got.bytes)) ec = std::make_error_code(std::errc::illegal_byte_sequence);
  if (ec) {
    return StepError(ErrorCode::E_INPUT,
                     "cannot read --input file `" + std::string(input) + "`: " + ec.message());
  }
  return std::move(got.bytes);
}

}  // namespace

Result<Json> input_read_object(std::string_view input, std::FILE* stdin_file, std::size_t max_mib) {
  KEST_TRY_LET(text, trim_start_view(input).starts_with("{") ? Result<std::string>(std::string(input))
                     : input == "-"                          ? read_stream(stdin_file, max_mib)
                                                             : read_input_file(input, max_mib));
  JsonParseError err;
  auto value = json_parse(*text, &err);
  // The reader's message carries the position only: the input may be a
  // secret file, so no excerpt of it is ever repeated. A number too large
  // for any field is valid JSON: it is named with its field instead.
  if (!value && err.what == kJsonNumberOutOfRange)
    return StepError(ErrorCode::E_INPUT, "invalid --input: " + err.message());
  if (!value) return StepError(ErrorCode::E_INPUT, "--input is not valid JSON: " + err.message());
  if (!value->is_object()) return StepError(ErrorCode::E_INPUT, "--input must be a JSON object");
  return std::move(*value);
}

}  // namespace kest
