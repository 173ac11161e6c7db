#pragma once
// The three closed value lists of the step arguments. A spelling is the same
// on the command line and in --input JSON and is matched byte for byte: no
// case folding, no aliases, no abbreviations.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kest {

// One member of a value list as help shows it: its spelling and its help
// line (empty when the list has none).
struct PossibleValue {
  std::string_view name;
  std::string_view help;
};

enum class Target : std::uint8_t { Repo, Package, Both };
enum class BumpLevel : std::uint8_t { Patch, Minor, Major };
enum class VerifySource : std::uint8_t { Registry, Repo };

// Members in list order; the enum's value is the index into its table.
inline constexpr std::array<PossibleValue, 3> kTargetValues{{
    {"repo", "A GitHub repository only; the manifest blocks registry publishing"},
    {"package", "A registry package only"},
    {"both", "Both"},
}};
inline constexpr std::array<PossibleValue, 3> kBumpLevelValues{{
    {"patch", ""},
    {"minor", ""},
    {"major", ""},
}};
inline constexpr std::array<PossibleValue, 2> kVerifySourceValues{{
    {"registry", "Install from the package registry"},
    {"repo", "Clone the GitHub repo and build it"},
}};

// Lets generic code (the option table, the record readers) reach a list's
// members from its enum type.
template <class E>
struct ValueList;
template <>
struct ValueList<Target> {
  static constexpr std::span<const PossibleValue> values{kTargetValues};
};
template <>
struct ValueList<BumpLevel> {
  static constexpr std::span<const PossibleValue> values{kBumpLevelValues};
};
template <>
struct ValueList<VerifySource> {
  static constexpr std::span<const PossibleValue> values{kVerifySourceValues};
};

template <class E>
concept ValueListEnum = requires { ValueList<E>::values; };

template <ValueListEnum E>
constexpr std::string_view value_name(E v) {
  return ValueList<E>::values[static_cast<std::size_t>(v)].name;
}

// The member spelled exactly `name`, or none.
template <ValueListEnum E>
constexpr std::optional<E> value_from_name(std::string_view name) {
  const auto values = ValueList<E>::values;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i].name == name) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace kest
