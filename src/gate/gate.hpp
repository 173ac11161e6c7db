#pragma once
// The fixed risk class of every step and subcommand, and the gate's refusal.
// Both tables are derived from the subcommand rows (subcommands.def).

#include <array>
#include <optional>
#include <string_view>

#include "output/error.hpp"
#include "plan/plan.hpp"
#include "subcommands/subcommands.hpp"
#include "values/gate_class.hpp"

namespace kest {

struct GateRow {
  std::string_view name;
  GateClass cls;
};

namespace gate_rows {
template <GateList L>
constexpr auto listed() {
  constexpr std::size_t count = [] {
    std::size_t n = 0;
    for (const auto& row : kSubcommands) n += row.list == L ? 1 : 0;
    return n;
  }();
  std::array<GateRow, count> rows{};
  std::size_t n = 0;
  for (const auto& row : kSubcommands)
    if (row.list == L) rows[n++] = {row.name, row.cls};
  return rows;
}
}  // namespace gate_rows

// The pipeline steps, in pipeline order.
inline constexpr auto STEPS = gate_rows::listed<GateList::step>();
// The other subcommands.
inline constexpr auto HELPERS = gate_rows::listed<GateList::helper>();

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
