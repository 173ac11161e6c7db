#include "steps/scaffold/scaffold.hpp"

#include <algorithm>

#include "platform/folders.hpp"
#include "project/git_tree.hpp"
#include "steps/scaffold/file_plan.hpp"
#include "steps/scaffold/scaffold_plan.hpp"

namespace kest {

Result<Plan> scaffold_build_plan(const Scaffold& args, const StepContext& ctx) {
  KEST_TRY_LET(prepared, scaffold_prepare(args, ctx));
  // GitHub reads workflows only from the repository's root.
  const bool writes_workflows = std::any_of(prepared->files.begin(), prepared->files.end(),
                                            [](const FileText& file) { return file.path.starts_with(".github/"); });
  if (writes_workflows)
    if (auto enclosed = git_refuse_enclosed(ctx.root, ctx.logger)) return std::move(*enclosed);
  // A dry run must show the refusal the real run would meet.
  if (auto refused = refuse_linked_folders(ctx.root, prepared->files)) return std::move(*refused);
  Plan plan = plan_file_writes(ctx.root, prepared->files);
  plan.context = std::move(prepared->decisions);
  return plan;
}

Result<Json> scaffold_execute(const Scaffold& args, const StepContext& ctx, Plan plan) {
  // The texts are made afresh; the plan decides which paths may be written.
  KEST_TRY_LET(fresh, scaffold_prepare(args, ctx));
  if (auto failed = create_folders(ctx.root)) return folder_error(failed->folder, failed->ec);
  KEST_TRY_LET(written, write_planned_files(ctx.root, fresh->files, plan.actions));
  (*written)["project"] = std::move(fresh->decisions);
  return std::move(*written);
}

}  // namespace kest
