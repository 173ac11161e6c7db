#include "registry/npm/npm_pack.hpp"

#include <algorithm>

#include "proc/proc.hpp"
#include "registry/npm/npm_cmd.hpp"
#include "registry/npm/npm_platform.hpp"
#include "registry/npm/npm_registry.hpp"
#include "util/json.hpp"

namespace kest {

namespace {

constexpr std::string_view kNoJson = "unexpected `npm pack --json` output: no JSON";
constexpr std::string_view kBadJson = "unexpected `npm pack --json` output: ";
constexpr std::string_view kNoFileList = "unexpected `npm pack --json` output: no file list";
constexpr std::string_view kPathless = "unexpected `npm pack --json` output: a listed file without its path";

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool ends_scalar(char c) {
  return is_json_space(c) || c == '"' || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}';
}

// Where the JSON value that starts at `start` ends: after the closing quote
// of a string, after the bracket that closes a container (strings inside
// skipped), or, for a number or a literal, before the next white space or
// JSON punctuation. The end of the text when it ends first; the parser then
// reports what is missing.
std::size_t value_end(std::string_view text, std::size_t start) {
  const char first = text[start];
  if (first != '"' && first != '[' && first != '{') {
    std::size_t i = start;
    while (i < text.size() && !ends_scalar(text[i])) ++i;
    return i;
  }
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') {
        in_string = false;
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0 || --depth == 0) return i + 1;
    }
  }
  return text.size();
}

// The parse error placed in the whole output, not in the cut-out value.
JsonParseError placed(JsonParseError error, std::string_view output, std::size_t start) {
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < start; ++i) {
    if (output[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  if (error.line == 1) error.column += start - line_start;
  error.line += line - 1;
  return error;
}

// The entry of the first package: the first element of an array, or the
// value under the smallest key of an object.
const Json* first_entry(const Json& listing) {
  if ((listing.is_array() || listing.is_object()) && !listing.empty()) return &*listing.begin();
  return nullptr;
}

// The first JSON value in npm's output: npm may print notices before it and
// text after it.
Result<Json> first_json_value(std::string_view output) {
  std::size_t start = output.find_first_of("[{");
  if (start == std::string_view::npos) start = 0;
  while (start < output.size() && is_json_space(output[start])) ++start;
  if (start == output.size()) return StepError(ErrorCode::E_COMMAND_FAILED, std::string(kNoJson));

  JsonParseError error;
  auto value = json_parse(output.substr(start, value_end(output, start) - start), &error);
  if (!value)
    return StepError(ErrorCode::E_COMMAND_FAILED, std::string(kBadJson) + placed(error, output, start).message());
  return std::move(*value);
}

// The entry's file list; none when it has none.
const Json* file_list(const Json& entry) {
  if (!entry.is_object()) return nullptr;
  const auto files = entry.find("files");
  return files != entry.end() && files->is_array() ? &*files : nullptr;
}

// The listed paths, "/"-separated and sorted; none when an entry does not
// name its path: a list read in part would leave files unscanned.
std::optional<std::vector<std::string>> sorted_paths(const Json& files) {
  std::vector<std::string> paths;
  for (const Json& file : files) {
    if (!file.is_object()) return std::nullopt;
    const auto path = file.find("path");
    if (path == file.end() || !path->is_string()) return std::nullopt;
    paths.push_back(npm_pack_listing_path(path->get<std::string>()));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace

Result<std::vector<std::string>> npm_pack_listing_files(std::string_view output) {
  KEST_TRY_LET(listing, first_json_value(output));
  // An answer without a readable list is no empty package: the scan would
  // then read nothing and pass.
  const Json* entry = first_entry(*listing);
  const Json* files = entry ? file_list(*entry) : nullptr;
  if (!files) return StepError(ErrorCode::E_COMMAND_FAILED, std::string(kNoFileList));
  auto paths = sorted_paths(*files);
  if (!paths) return StepError(ErrorCode::E_COMMAND_FAILED, std::string(kPathless));
  return std::move(*paths);
}

std::optional<std::vector<std::string>> npm_publish_listing_files(std::string_view output) {
  auto answer = first_json_value(output);
  if (!answer || !answer->is_object()) return std::nullopt;
  // npm before 10 printed the package's entry itself; later ones key it by
  // the package's name. Anything else (an error object, several packages)
  // is not read as a file list.
  const Json* files = file_list(*answer);
  if (!files && answer->size() == 1) files = file_list(*answer->begin());
  if (!files) return std::nullopt;
  return sorted_paths(*files);
}

std::vector<Cmd> NpmRegistry::pack_plan(const std::filesystem::path& folder) const {
  return {npm_cmd({"pack", "--dry-run", "--json", "--ignore-scripts"}, folder)};
}

Result<std::vector<std::string>> NpmRegistry::pack_list(const std::filesystem::path& folder,
                                                        const Logger& logger) const {
  const Cmd pack = pack_plan(folder).front();
  KEST_TRY_LET(run, proc_run_checked(pack, logger));
  KEST_TRY(proc_require_whole_stdout(pack, *run));
  return npm_pack_listing_files(run->stdout_text);
}

std::span<const std::string_view> NpmRegistry::pack_extras() const { return {}; }

bool NpmRegistry::dry_run_lists_files() const { return true; }

std::optional<std::vector<std::string>> NpmRegistry::dry_run_listing(std::string_view output) const {
  return npm_publish_listing_files(output);
}

}  // namespace kest
