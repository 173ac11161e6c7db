/*
 * Turns text into a Version and back, and orders two of them. version_parse trims the text, cuts
 * it at the first '+', splits off a pre-release at the first '-' that is left, and hands three
 * dotted parts to version_parse_number. version_parse_exact runs that same parse and then checks
 * the untrimmed text. The parsers' own failures come from not_semver, which quotes the whole text
 * rather than the part that failed.
 */
#include "version/version.hpp"

#include <limits>

#include "util/utf8.hpp"

namespace kest {

namespace {

StepError not_semver(std::string_view whole) {
  std::string msg = "`";
  msg += whole;
  msg += "` is not a semantic version (MAJOR.MINOR.PATCH)";
  return StepError(ErrorCode::E_INPUT, std::move(msg));
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// An empty identifier fails wherever it stands, so ".rc", "rc..1" and "rc." are refused. After a
// final dot, start equals the size and substr gives an empty view.
bool dot_separated_identifiers(std::string_view pre) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = pre.find('.', start);
    const std::string_view ident = pre.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (ident.empty()) return false;
    for (char c : ident)
      if (!is_identifier_char(c)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<std::uint64_t> version_parse_number(std::string_view part, std::string_view whole) {
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return not_semver(whole);
  std::uint64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : part) {
    if (c < '0' || c > '9') return not_semver(whole);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks that value * 10 + digit fits before computing it. For 1844674407370955161 a next
    // digit of 5 gives exactly the largest u64 and passes; a 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (value > (kMax - digit) / 10) return not_semver(whole);
    value = value * 10 + digit;
  }
  return value;
}

Result<Version> version_parse(std::string_view text) {
  std::string_view rest = trim_view(text);
  // Must come before the search for '-', as build metadata may hold dashes: "1.0.0+a-b" has no
  // pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) rest = rest.substr(0, plus);

  Version v;
  std::string_view core = rest;
  // Only the first dash splits: "1.0.0-rc-1" has the pre-release "rc-1".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    const std::string_view pre = rest.substr(dash + 1);
    if (pre.empty() || !dot_separated_identifiers(pre)) return not_semver(text);
    v.pre = std::string(pre);
    core = rest.substr(0, dash);
  }

  std::string_view parts[3];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = core.find('.', start);
    if (count == 3) return not_semver(text);
    parts[count++] = core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != 3) return not_semver(text);

  std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    KEST_TRY_LET(n, version_parse_number(parts[i], text));
    *fields[i] = *n;
  }
  return v;
}

Result<Version> version_parse_exact(std::string_view text) {
  KEST_TRY_LET(v, version_parse(text));
  const auto plus = text.find('+');
  const std::string_view core = text.substr(0, plus);
  // Blanks inside the text have already failed the parse, so looking at both ends of the core is
  // enough. "1.0.0+" fails on its empty metadata.
  const bool exact = !core.empty() && is_identifier_char(core.front()) && is_identifier_char(core.back()) &&
                     (plus == std::string_view::npos || dot_separated_identifiers(text.substr(plus + 1)));
  if (!exact) return not_semver(text);
  return std::move(*v);
}

std::string version_to_string(const Version& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (v.pre) out += "-" + *v.pre;
  return out;
}

int version_compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (!a.pre || !b.pre) return a.pre ? -1 : (b.pre ? 1 : 0);
  const int c = a.pre->compare(*b.pre);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace kest
