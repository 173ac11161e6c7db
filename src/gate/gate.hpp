#pragma once
// The fixed risk class of every step and subcommand, and the gate's refusal.

#include <array>
#include <optional>
#include <string_view>

#include "gate/gate_class.hpp"
#include "output/error.hpp"
#include "plan/plan.hpp"

namespace kest {

struct GateRow {
  std::string_view name;
  GateClass cls;
};

// The fifteen pipeline steps, in pipeline order.
extern const std::array<GateRow, 15> STEPS;
// The other four subcommands.
extern const std::array<GateRow, 4> HELPERS;

// The class of a name listed in STEPS or HELPERS (exact, case-sensitive).
std::optional<GateClass> gate_class_of(std::string_view name);

// Like gate_class_of, but a missing name is a broken invariant (exit 101).
GateClass gate_class_of_listed(std::string_view name);

// The E_CONFIRM_REQUIRED error of a class-2 step run without --confirm.
StepError gate_refusal(std::string_view step, const Plan& plan);

// "installs software on this machine" for install-tool, else "is public or
// irreversible"; shared with the hook's deny reason.
std::string_view gate_risk_phrase(std::string_view step);

}  // namespace kest
