#pragma once
// The guard before going public. While a public step plans: the folder must
// have a first commit, a clean work tree (unless --allow-dirty) and no
// possible secret in what a commit would take; the registry's dry run is then
// planned as a condition. At execution: the plan's commands in order, stopping
// at the first failure and saying how far the plan got.
//
// Both live beside the steps rather than with the gate tables: they need git,
// the secret scan and the registries, which sit above the gate's folder.

#include <vector>

#include "output/error.hpp"
#include "plan/plan.hpp"
#include "proc/cmd.hpp"
#include "registry/registry.hpp"
#include "secrets/secrets.hpp"
#include "steps/step_context.hpp"

namespace kest {

// Appends skip "secret scan" / "passed", then either one display-only run
// action per dry-run command ("registry dry run must pass first") or skip
// "registry dry run" / "the manifest blocks publishing". Returns whether the
// dry run was planned (the plan context's `registry_dry_run`). Appends
// nothing when a check fails. Never touches the plan's commands or context.
// `sent`: the findings in the texts the step sends besides the files
// (scan_secrets.hpp's labels); they refuse it as the files' do, listed
// first.
Result<bool> guard_preconditions(const StepContext& ctx, const Registry& registry, bool allow_dirty,
                                 std::vector<Action>& actions, FindingList sent = FindingList());

// The plan's notes that a step's result repeats under "warnings", for a
// caller that acts without reading the plan: files the secret scan did not
// read, and what the history scan found in the commits a push publishes
// ("{what}: {reason}" of those skip actions, in plan order).
Json guard_warnings(const Plan& plan);

// Runs each command with proc_run_checked in order. Returns the display texts
// of the commands that ran (a JSON array of strings); on the first failure,
// that command's error with `completed` (the commands before it) added to its
// details. Nothing that ran is undone. A `git push` of `pushed_commit` (the
// plan's commit; none: "") that a signal stopped or its deadline killed is
// followed by one bounded question to origin: a push that reached origin
// all the same is in `completed` and the message says so; the message says
// too when it did not, or that it may have when origin cannot be asked.
Result<Json> guard_run_all(const StepContext& ctx, const std::vector<Cmd>& cmds, const std::string& pushed_commit = "");

}  // namespace kest
