#pragma once
// `kest check-names`: whether the package name (on the project's registry)
// and the repository name (on GitHub) are free, with the first free
// alternative from a short fixed list when one is not.

#include <filesystem>
#include <string>

#include "cli/records.hpp"
#include "output/error.hpp"
#include "plan/plan.hpp"
#include "registry/registry.hpp"
#include "steps/step_context.hpp"

namespace kest {

struct CheckedNames {
  std::string package;
  std::string repo;
  friend bool operator==(const CheckedNames&, const CheckedNames&) = default;
};

// The names under test: --name, else the manifest's name, else the
// registry's suggestion for the folder name; --repo, else the package name
// (an npm scope left out, since GitHub names cannot hold one).
CheckedNames resolve_names(const CheckNames& args, const std::filesystem::path& folder, const Registry& registry);

// The alternatives tried, in order: the stem (the registry's suggestion for
// the package name without trailing "-rs", then "-cli"), then "-cli", "-rs",
// "kit" and "-tool" forms, then "{owner}-{stem}" when there is an owner.
std::vector<std::string> check_names_candidates(const Registry& registry, std::string_view package,
                                                std::string_view owner);

Result<Plan> check_names_build_plan(const CheckNames& args, const StepContext& ctx);
Result<Json> check_names_execute(const CheckNames& args, const StepContext& ctx, Plan plan);

}  // namespace kest
