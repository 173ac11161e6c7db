// Package names: the index's rules, suggestions made from folder names, and
// module names.

#include "registry/pypi/pypi_names.hpp"

#include <array>

#include "registry/pypi/pypi_registry.hpp"
#include "registry/replace_chars.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

// Counted in bytes. Accepted names are pure ASCII, where bytes and characters are the same.
constexpr std::size_t kMaxNameBytes = 100;

// Python's keywords: an `import` of one is a syntax error, not a module.
constexpr std::array<std::string_view, 35> kPythonKeywords = {
    "False", "None",   "True",    "and",      "as",       "assert", "async", "await",  "break",
    "class", "continue", "def",   "del",      "elif",     "else",   "except", "finally", "for",
    "from",  "global", "if",      "import",   "in",       "is",     "lambda", "nonlocal", "not",
    "or",    "pass",   "raise",   "return",   "try",      "while",  "with",   "yield",
};


bool is_name_char(char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; }

// The character at `pos` as it stands in the text, for messages.
std::string char_at(std::string_view text, std::size_t pos) {
  std::size_t len = 1;
  const char32_t c = utf8_decode_at(text, pos, len);
  // U+FFFD with length 1 marks a byte that is not valid UTF-8, since a real U+FFFD takes three
  // bytes. The replacement is returned instead of the raw byte, which keeps the message valid
  // UTF-8.
  if (c == U'\uFFFD' && len == 1) return "\uFFFD";
  return std::string(text.substr(pos, len));
}

bool is_identifier(std::string_view part) {
  if (part.empty()) return false;
  const char first = part.front();
  if (!(first == '_' || (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
  for (const char c : part)
    if (!(is_ascii_alnum(c) || c == '_')) return false;
  // The comparison is case-sensitive: `None` is refused, `none` passes.
  for (const auto keyword : kPythonKeywords)
    if (part == keyword) return false;
  return true;
}

std::string_view trim_non_alnum(std::string_view text) {
  while (!text.empty() && !is_ascii_alnum(text.front())) text.remove_prefix(1);
  while (!text.empty() && !is_ascii_alnum(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> pypi_validate_name(std::string_view name) {
  // Has to come first: front() and back() below need a name that is not empty.
  if (name.empty() || name.size() > kMaxNameBytes) return "name must be 1 to 100 characters";
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!is_name_char(name[i])) {
      return "name contains `" + char_at(name, i) + "`; only ASCII letters, digits, `-`, `.` and `_` are allowed";
    }
  }
  // Reached when every character is allowed, so this catches names such as `-foo` or `foo.`.
  if (!is_ascii_alnum(name.front()) || !is_ascii_alnum(name.back())) {
    return "name must start and end with a letter or digit";
  }
  return std::nullopt;
}

// `My  App (v2)` becomes `my-app-v2-` in the loop and `my-app-v2` after the trim. A "-" in the
// folder name takes the same branch as a refused character, so `a--b` gives `a-b`; runs of "." and
// "_" stay as they are.
std::string pypi_suggest_name(std::string_view folder_name) {
  const std::string_view text = trim_view(folder_name);
  std::string built;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    utf8_decode_at(text, i, len);
    const char c = text[i];
    // `c` is just the first byte of the character; the length test keeps a multi-byte character
    // from being judged by it.
    if (len == 1 && (is_ascii_alnum(c) || c == '.' || c == '_')) {
      built.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else if (built.empty() || built.back() != '-') {
      built.push_back('-');
    }
    i += len;
  }
  const std::string_view core = trim_non_alnum(built);
  // A folder name such as `...` or `---` has no letter or digit to keep and ends here.
  if (core.empty()) return "package";
  // The cut may end on "-", "." or "_", which the index refuses: trim again.
  return std::string(trim_non_alnum(core.substr(0, kMaxNameBytes)));
}

std::string pypi_module_name(std::string_view name) {
  // `My-Pkg.Core` gives `my_pkg_core`. The result may still be no identifier, as with `2to3`, so
  // pypi_module_path_valid has to be asked before it goes into an import.
  return registry_replace_chars(ascii_lower(name), U'-', U'.', '_');
}

bool pypi_module_path_valid(std::string_view module) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = module.find('.', start);
    // Each part between dots is tested by itself. In `a.` the second part starts at the end of the
    // text and is empty, which is_identifier refuses; an empty module name, `a..b` and `.a` fail
    // the same way.
    if (!is_identifier(module.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)))
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::optional<std::string> PypiRegistry::validate_name(std::string_view name) const {
  return pypi_validate_name(name);
}

std::string PypiRegistry::suggest_name(std::string_view folder_name) const { return pypi_suggest_name(folder_name); }

}  // namespace kest
