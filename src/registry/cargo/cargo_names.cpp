// Rust crate registry: which names the registry accepts, and the name a new
// crate gets from its folder.

#include "registry/cargo/cargo_names.hpp"

#include <algorithm>

#include "registry/cargo/cargo_registry.hpp"
#include "settings.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_name_char(char32_t c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == U'-' || c == U'_'; }

// `lower` must already be in ASCII lower case, since the entries are compared byte for byte.
bool is_reserved(std::string_view lower) {
  return std::find(CARGO_RESERVED_NAMES.begin(), CARGO_RESERVED_NAMES.end(), lower) != CARGO_RESERVED_NAMES.end();
}

// The characters of a text; an invalid byte counts as one U+FFFD.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    // The decoder reports how many bytes the character took, and `i` moves on by that much to the
    // next one.
    std::size_t len = 1;
    out.push_back(utf8_decode_at(text, i, len));
    i += len;
  }
  return out;
}

void trim_dashes_end(std::string& s) {
  while (!s.empty() && s.back() == '-') s.pop_back();
}

}  // namespace

std::string cargo_api_base() { return "https://" + std::string(settings::cargo_registry_host) + "/api/v1/crates"; }

std::string cargo_crate_url(std::string_view name) { return cargo_api_base() + "/" + std::string(name); }

std::string cargo_crate_version_url(std::string_view name, std::string_view version) {
  return cargo_crate_url(name) + "/" + std::string(version);
}

std::string cargo_crate_ident(std::string_view name) {
  std::string ident(name);
  std::replace(ident.begin(), ident.end(), '-', '_');
  return ident;
}

std::optional<std::string> CargoRegistry::validate_name(std::string_view name) const {
  const std::u32string chars = code_points(name);
  if (chars.empty()) return "name is empty";
  // Counts code points, not bytes: 64 two-byte letters pass here and are refused by the next check
  // instead.
  if (chars.size() > CARGO_NAME_MAX) return "name is longer than 64 characters";
  if (!is_ascii_letter(chars.front())) return "name must start with an ASCII letter";
  for (const char32_t c : chars) {
    if (is_name_char(c)) continue;
    std::string shown;
    utf8_append(shown, c);
    return "name contains `" + shown + "`; only ASCII letters, digits, `-` and `_` are allowed";
  }
  // Only ASCII is left by now, so lower-casing covers the whole name: "CON" is refused as "con".
  if (is_reserved(ascii_lower(name))) return "name is reserved on " + std::string(settings::cargo_registry_host);
  return std::nullopt;
}

std::string CargoRegistry::suggest_name(std::string_view folder_name) const {
  // Runs of anything but letters, digits and "_" become one "-".
  std::string name;
  // For example " My Cool.App" becomes "my-cool-app": the outer space is trimmed, capitals are
  // lowered, and the inner space and the dot each turn into a dash.
  for (const char32_t c : code_points(trim_view(folder_name))) {
    if (is_ascii_letter(c) || is_ascii_digit(c) || c == U'_') {
      name.push_back(static_cast<char>(c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c));
    } else if (name.empty() || name.back() != '-') {
      name.push_back('-');
    }
  }
  trim_dashes_end(name);
  name.erase(0, name.find_first_not_of('-'));
  // "7zip" becomes "rs-7zip"; a folder name with nothing usable gives "rs-", which the trim cuts
  // to "rs".
  if (name.empty() || !is_ascii_letter(static_cast<unsigned char>(name.front()))) {
    name = "rs-" + name;
    trim_dashes_end(name);
  }
  // No reserved name starts with "rs-", so this only touches names that kept their own first
  // letter: "test" becomes "test-rs".
  if (is_reserved(name)) name += "-rs";
  // Only ASCII is left, so bytes are characters here.
  if (name.size() > CARGO_NAME_MAX) name.resize(CARGO_NAME_MAX);
  // The cut can leave a dash at the end. The name starts with a letter, so trimming cannot empty
  // it.
  trim_dashes_end(name);
  return name;
}

}  // namespace kest
