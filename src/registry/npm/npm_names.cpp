/*
 * Checks npm package names, derives an acceptable one from a folder name, and turns names into
 * registry and website addresses. Validation tests the length and the reserved names on the whole
 * name, then sends an unscoped name, or each side of a scoped one, through the same character
 * check. The availability and version lookups ask the registry at an address built by api_url; the
 * other functions work on text alone.
 */
#include "registry/npm/npm_names.hpp"

#include <algorithm>

#include "registry/npm/npm_registry.hpp"
#include "registry/probe.hpp"
#include "settings.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

constexpr std::size_t kMaxNameLength = 214;

bool is_reserved(std::string_view name) {
  return std::find(NPM_RESERVED_NAMES.begin(), NPM_RESERVED_NAMES.end(), name) != NPM_RESERVED_NAMES.end();
}

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_name_char(char c) { return is_lower_or_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// One part of a name: the scope, the package after it, or an unscoped name.
std::optional<std::string> validate_part(std::string_view part) {
  if (part.empty()) return "name part is empty";
  if (part.front() == '.' || part.front() == '_') return "name cannot start with `.` or `_`";
  for (std::size_t i = 0; i < part.size();) {
    std::size_t len = 1;
    // `len` receives the character's byte length, so a two-byte letter is refused and quoted whole
    // instead of being cut in the message.
    utf8_decode_at(part, i, len);
    if (len != 1 || !is_name_char(part[i]))
      return "name contains `" + std::string(part.substr(i, len)) +
             "`; only lowercase letters, digits, `-`, `.`, `_` and `~` are allowed";
    i += len;
  }
  return std::nullopt;
}

// The name as one path segment of a registry address: a scoped name's "/"
// would otherwise be read as a second segment.
std::string escaped_name(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c == '/') out += "%2F";
    else out.push_back(c);
  }
  return out;
}

}  // namespace

std::string_view npm_unscoped_name(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::optional<std::string> npm_validate_name(std::string_view name) {
  // The size is in bytes, which equals characters for any name that passes, since only ASCII is
  // allowed.
  if (name.empty() || name.size() > kMaxNameLength) return "name must be 1 to 214 characters";
  if (is_reserved(name)) return "name is reserved (a Node.js built-in module or special file)";
  if (name.front() != '@') return validate_part(name);
  const std::string_view rest = name.substr(1);
  // Splitting at the first slash leaves a second one in the package part, where the character
  // check refuses it: "@a/b/c" fails on `/`.
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return "a scoped name must look like @scope/name";
  if (auto scope = validate_part(rest.substr(0, slash))) return scope;
  return validate_part(rest.substr(slash + 1));
}

// " My  App! " is trimmed, lowercased and hyphenated to "my-app-", then stripped to "my-app".
std::string npm_suggest_name(std::string_view folder_name) {
  const std::string_view trimmed = trim_view(folder_name);
  std::string out;
  for (std::size_t i = 0; i < trimmed.size();) {
    std::size_t len = 1;
    utf8_decode_at(trimmed, i, len);
    // A multi-byte character becomes a zero byte, which matches no allowed character and so turns
    // into a hyphen like other separators.
    char c = len == 1 ? trimmed[i] : '\0';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (is_lower_or_digit(c) || c == '.' || c == '_' || c == '~') out.push_back(c);
    else if (out.empty() || out.back() != '-') out.push_back('-');
    i += len;
  }
  const auto strip = [](char c) { return c == '-' || c == '.' || c == '_'; };
  const auto first = std::find_if_not(out.begin(), out.end(), strip);
  const auto last = std::find_if_not(out.rbegin(), out.rend(), strip).base();
  // When every character is stripped, as with "...", `first` is the end and `last` the beginning;
  // the comparison keeps that reversed range from being copied.
  out = first < last ? std::string(first, last) : std::string();
  if (out.empty()) out = "package";
  // This follows the stripping because that can expose a reserved name: "_fs_" becomes "fs", then
  // "fs-js".
  if (is_reserved(out)) out += "-js";
  if (out.size() > kMaxNameLength) out.resize(kMaxNameLength);
  return out;
}

std::optional<std::string> NpmRegistry::validate_name(std::string_view name) const { return npm_validate_name(name); }

std::string NpmRegistry::suggest_name(std::string_view folder_name) const { return npm_suggest_name(folder_name); }

std::string NpmRegistry::api_url(std::string_view name) const {
  std::string url(settings::npm_registry_base);
  url += '/';
  url += escaped_name(name);
  return url;
}

Result<bool> NpmRegistry::name_available(std::string_view name, const Logger& logger) const {
  // A failed lookup is passed on as an error, so it is not mistaken for a free name.
  KEST_TRY_LET(exists, registry_document_exists(api_url(name), logger));
  return !*exists;
}

Result<bool> NpmRegistry::version_published(std::string_view name, std::string_view version,
                                            const Logger& logger) const {
  return registry_document_exists(api_url(name) + "/" + std::string(version), logger);
}

std::string NpmRegistry::version_url(std::string_view name, std::string_view version) const {
  std::string url(settings::npm_website_base);
  url += "/package/";
  // Unlike in api_url, the slash of a scoped name stays unescaped here.
  url += name;
  url += "/v/";
  url += version;
  return url;
}

}  // namespace kest
