#pragma once
// `kest bump`: raises the version in the manifest (and its lock file) and
// records the release in CHANGELOG.md. Never commits. Planning and execution
// both decide through bump_prepare, so execution sees the files as they are
// then.

#include <optional>
#include <string>
#include <vector>

#include "cli/records.hpp"
#include "output/error.hpp"
#include "plan/plan.hpp"
#include "registry/registry.hpp"
#include "steps/step_context.hpp"
#include "version/version.hpp"

namespace kest {

// What a bump changes: the full new text of each file, CHANGELOG.md last;
// or, with `reason`, nothing at all.
struct BumpChange {
  std::string from;
  std::string to;
  std::vector<FileText> files;  // paths relative to the project folder
  std::optional<std::string> reason;
  // Finishes a bump that an interrupted run began: CHANGELOG.md has its
  // section already, and `files` are the texts that run left waiting.
  bool finishes = false;
};

// Every decision of the step; reads the project and, with --level, asks git
// whether the current version's tag exists. Writes nothing.
Result<BumpChange> bump_prepare(const Bump& args, const StepContext& ctx);

Result<Plan> bump_build_plan(const Bump& args, const StepContext& ctx);

// Writes every new text beside its file before the first one is moved into
// place, so a failure while writing changes nothing; then moves CHANGELOG.md
// first and the manifest last.
Result<Json> bump_execute(const Bump& args, const StepContext& ctx, Plan plan);

// The outcome without a change.
BumpChange bump_noop_result(const Version& from, const Version& to, std::string reason);

}  // namespace kest
