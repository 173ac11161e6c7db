#pragma once
// The rows of subcommands.def as constant data, for the layers that need
// the names, gate classes and help texts but not the runners (which name the
// step modules, and are read only by the dispatcher). The checks below run
// when this header compiles, so a broken row fails the build.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/name_case.hpp"
#include "values/gate_class.hpp"

namespace kest {

// The gate table that names a subcommand. The enumerators are spelled as
// the rows' `list` column.
enum class GateList : std::uint8_t { step, helper };

// Whether a step changes the project folder or its repository (the rows'
// `project` column): a run that may do so holds the project's lock.
enum class ProjectUse : std::uint8_t { reads, writes };

// How a subcommand is run: by the step dispatcher, or by the app itself.
enum class RunnerKind : std::uint8_t { Dispatched, OwnRoad };

struct SubcommandRow {
  std::string_view name;
  GateList list;
  GateClass cls;
  ProjectUse project;
  RunnerKind runner;
  std::string_view about;
};

// Only the row's kind of runner is read here; the function names in a
// `planned(...)` runner are never expanded in this header.
#define planned(...) RunnerKind::Dispatched
#define own_road RunnerKind::OwnRoad
#define KEST_SUBCOMMAND(record, name, list, cls, project, runner, about) \
  SubcommandRow{name, GateList::list, GateClass::cls, ProjectUse::project, runner, about},
inline constexpr auto kSubcommands = std::to_array<SubcommandRow>({
#include "subcommands/subcommands.def"
});
#undef KEST_SUBCOMMAND
#undef planned
#undef own_road

// The dispatched rows come first: their count is the number of steps.
inline constexpr std::size_t kStepCount = [] {
  std::size_t n = 0;
  while (n < kSubcommands.size() && kSubcommands[n].runner == RunnerKind::Dispatched) ++n;
  return n;
}();

// The row named exactly `name` (case-sensitive), or none.
constexpr std::optional<SubcommandRow> subcommand_row(std::string_view name) {
  for (const auto& row : kSubcommands)
    if (row.name == name) return row;
  return std::nullopt;
}

namespace subcommand_checks {

constexpr bool names_valid_and_unique() {
  for (std::size_t i = 0; i < kSubcommands.size(); ++i) {
    if (!words_joined_by(kSubcommands[i].name, '-')) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (kSubcommands[i].name == kSubcommands[j].name) return false;
  }
  return true;
}

constexpr bool own_roads_last() {
  for (std::size_t i = kStepCount; i < kSubcommands.size(); ++i)
    if (kSubcommands[i].runner != RunnerKind::OwnRoad) return false;
  return true;
}

// Help derives the "[gated]" mark from the class; an about text carries none
// of its own, and is one line.
constexpr bool about_texts_plain() {
  for (const auto& row : kSubcommands) {
    if (row.about.empty() || row.about.starts_with("[gated]")) return false;
    if (row.about.find('\n') != std::string_view::npos) return false;
  }
  return true;
}

// Every pipeline step is run by the dispatcher.
constexpr bool steps_dispatched() {
  for (const auto& row : kSubcommands)
    if (row.list == GateList::step && row.runner != RunnerKind::Dispatched) return false;
  return true;
}

static_assert(names_valid_and_unique(), "every subcommand name is kebab-case and unique");
static_assert(own_roads_last(), "the app's own roads (own_road) are the last rows");
static_assert(about_texts_plain(), "an about text is one non-empty line without a hand-written \"[gated]\"");
// The app's own roads never reach the dispatcher, which takes the lock.
constexpr bool own_roads_only_read() {
  for (const auto& row : kSubcommands)
    if (row.runner == RunnerKind::OwnRoad && row.project == ProjectUse::writes) return false;
  return true;
}

static_assert(steps_dispatched(), "every row listed as `step` has a step runner");
static_assert(own_roads_only_read(), "an own road (own_road) takes no project lock, so its row says `reads`");

}  // namespace subcommand_checks

}  // namespace kest
