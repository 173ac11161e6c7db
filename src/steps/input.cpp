#include "steps/input.hpp"

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

StepError too_large(std::size_t max_mib) {
  return StepError(ErrorCode::E_INPUT,
                   "--input is larger than " + std::to_string(max_mib) + " MiB; pass a smaller JSON object");
}

Result<std::string> read_stream(std::FILE* in, std::size_t max_mib) {
  const std::size_t max_bytes = max_mib << 20;
  std::string text;
  char buf[65536];
  std::size_t n;
  // One byte past the limit tells a text that is too large.
  while (text.size() <= max_bytes &&
         (n = std::fread(buf, 1, std::min(sizeof buf, max_bytes + 1 - text.size()), in)) > 0)
    text.append(buf, n);
  if (text.size() > max_bytes) return too_large(max_mib);
  if (std::ferror(in)) return error_from_errno(EIO);
  if (!utf8_valid(text)) return error_from_io(std::make_error_code(std::errc::illegal_byte_sequence));
  return text;
}

Result<std::string> read_input_file(std::string_view input, std::size_t max_mib) {
  const std::size_t max_bytes = max_mib << 20;
  std::string text;
  std::error_code ec = read_named_file(path_from_utf8(input), text, max_bytes + 1);
  if (!ec && text.size() > max_bytes) return too_large(max_mib);
  if (!ec && !utf8_valid(text)) ec = std::make_error_code(std::errc::illegal_byte_sequence);
  if (ec) {
    return StepError(ErrorCode::E_INPUT,
                     "cannot read --input file `" + std::string(input) + "`: " + ec.message());
  }
  return text;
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
