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

// One numeric core part: "0" or digits without a leading zero, within u64.
Result<std::uint64_t> version_parse_number(std::string_view part, std::string_view whole);

}  // namespace kest
