#pragma once

#include <cstdint>
#include <string_view>

namespace kest {

// Risk class of a step: 0 read-only, 1 local change, 2 public or
// irreversible (refused without --confirm).
enum class GateClass : std::uint8_t {
  ReadOnly = 0,
  LocalChange = 1,
  PublicOrIrreversible = 2,
};

// "low", "medium", and "high" for every other value.
std::string_view gate_risk_name(GateClass cls);

}  // namespace kest
