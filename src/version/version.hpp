#pragma once
// Semantic versions in the narrow form the tool computes with:
// MAJOR.MINOR.PATCH, an optional pre-release, build metadata dropped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "output/error.hpp"

namespace kest {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::optional<std::string> pre;  // never empty when present

  bool operator==(const Version&) const = default;
};

// E_INPUT "`{t}` is not a semantic version (MAJOR.MINOR.PATCH)" on failure.
// A pre-release must be dot-separated, non-empty identifiers of
// [0-9A-Za-z-]: anything else could corrupt a manifest or a tag name.
Result<Version> version_parse(std::string_view text);

// version_parse of a text that goes on as written (into a registry address,
// a package spec, a folder name): also refused, with the same error, when
// white space surrounds it or its build metadata is not dot-separated
// identifiers, so "1.0.0+/../x" cannot reach another document.
Result<Version> version_parse_exact(std::string_view text);

// "MAJOR.MINOR.PATCH", then "-PRE" when there is a pre-release.
std::string version_to_string(const Version& v);

// Negative, zero or positive as `a` is older than, equal to or newer than
// `b`: the three numbers in turn; then a release is newer than any of its
// pre-releases, and two pre-releases compare as byte strings (so rc.10 is
// older than rc.9).
int version_compare(const Version& a, const Version& b);

// One numeric core part: "0" or digits without a leading zero, within u64.
Result<std::uint64_t> version_parse_number(std::string_view part, std::string_view whole);

}  // namespace kest
