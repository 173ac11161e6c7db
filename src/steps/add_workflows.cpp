#include "steps/add_workflows.hpp"

#include "platform/fs.hpp"
#include "project/git_tree.hpp"
#include "steps/scaffold/file_plan.hpp"
#include "util/utf8.hpp"
#include "workflows/workflow_files.hpp"

namespace kest {

namespace {

// The file's text with CR LF read as LF; "" when it cannot be read or is no
// UTF-8 text. A name that leads to a FIFO or a device, or to a file too large
// for a workflow, is an error: it is neither waited for nor read whole.
Result<std::string> existing_text(const std::filesystem::path& path) {
  std::string raw;
  if (const std::error_code ec = read_file(path, raw)) {
    if (ec.category() != file_read_category()) return std::string();
    return StepError(ErrorCode::E_IO, "cannot read " + utf8_lossy(path.string()) + ": " + ec.message());
  }
  if (!utf8_valid(raw)) return std::string();
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text.push_back(raw[i]);
  }
  return text;
}

const FileText* file_at(const std::vector<FileText>& files, std::string_view path) {
  for (const FileText& file : files)
    if (file.path == path) return &file;
  return nullptr;
}

}  // namespace

Result<Plan> add_workflows_build_plan(const AddWorkflows& args, const StepContext& ctx) {
  // GitHub reads workflows only from the repository's root.
  if (auto enclosed = git_refuse_enclosed(ctx.root, ctx.logger)) return std::move(*enclosed);
  KEST_TRY_LET(prepared, add_workflows_prepare(args, ctx.root, ctx.logger));
  if (auto refused = refuse_linked_folders(ctx.root, prepared->files)) return std::move(*refused);
  Plan plan = plan_file_writes(ctx.root, prepared->files);
  for (Action& action : plan.actions) {
    auto* skip = std::get_if<SkipAction>(&action);
    if (!skip) continue;
    const FileText* file = file_at(prepared->files, skip->what);
    if (!file) continue;
    KEST_TRY_LET(existing, existing_text(ctx.root / file->path));
    if (*existing != file->content) skip->reason = std::string(kWorkflowDiffers);
  }
  plan.context = std::move(prepared->decisions);
  return plan;
}

Result<Json> add_workflows_execute(const AddWorkflows& args, const StepContext& ctx, Plan plan) {
  KEST_TRY_LET(prepared, add_workflows_prepare(args, ctx.root, ctx.logger));
  KEST_TRY_LET(written, write_planned_files(ctx.root, prepared->files, plan.actions));
  (*written)["workflows"] = std::move(plan.context);
  (*written)["next"] = "commit the new files with `kest commit --message \"Add workflows\"`";
  return std::move(*written);
}

}  // namespace kest
