/*
 * Turns a list of relative paths and texts into create or skip actions, and later writes the files
 * whose paths were planned as creations. Planning only reads the disk; writing checks the folders
 * for links again and treats a file that has appeared since as skipped. The two halves are joined
 * by the action list alone, matched by path, so the texts may be made anew between them.
 */
#include "steps/scaffold/file_plan.hpp"

#include <algorithm>
#include <system_error>

#include "platform/entry.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

namespace fs = std::filesystem;

// Anything at all, also a link whose target is missing: a dangling link is
// not the user's missing file, and creating through it is refused anyway. A
// path that cannot be joined is refused when it is created.
bool something_exists(const fs::path& folder, std::string_view rel) {
  const auto path = path_beneath(folder, rel);
  return path && entry_kind(*path) != EntryKind::missing;
}

// The path as messages show it.
std::string shown(const fs::path& folder, std::string_view rel) {
  const auto path = path_beneath(folder, rel);
  return path ? utf8_lossy(path_text(*path)) : std::string(rel);
}

StepError linked_folder_error(std::string_view rel) {
  return StepError(ErrorCode::E_PRECONDITION, "`" + std::string(rel) +
                                                  "` is a symbolic link; files are never created through a link");
}

// Null both for a path planned as a skip and for one the plan does not hold. The pointer leads
// into `actions`, so it is good only while that vector stays unchanged.
const CreateFileAction* planned_creation(const std::vector<Action>& actions, std::string_view path) {
  for (const Action& action : actions) {
    const auto* create = std::get_if<CreateFileAction>(&action);
    if (create && create->path == path) return create;
  }
  return nullptr;
}

}  // namespace

StepError folder_error(const fs::path& folder, std::error_code ec) {
  return StepError(ErrorCode::E_IO, "cannot create the folder " + utf8_lossy(path_text(folder)) + ": " + ec.message());
}

Plan plan_file_writes(const fs::path& folder, const std::vector<FileText>& files) {
  Plan plan;
  for (const FileText& file : files) {
    if (something_exists(folder, file.path)) {
      plan.actions.push_back(action_skip(file.path, std::string(kNeverOverwritten)));
    } else {
      // The action keeps the size in bytes, not the text, which has to be handed in again for the
      // writing.
      plan.actions.push_back(CreateFileAction{file.path, file.content.size()});
    }
  }
  return plan;
}

std::optional<StepError> refuse_linked_folders(const fs::path& folder, const std::vector<FileText>& files) {
  for (const FileText& file : files) {
    // Tests each parent folder from the top down: for "a/b/c.txt" first "a", then "a/b". The last
    // component is never tested here, as no slash follows it.
    for (std::size_t slash = file.path.find('/'); slash != std::string::npos; slash = file.path.find('/', slash + 1)) {
      const std::string rel = file.path.substr(0, slash);
      const auto path = path_beneath(folder, rel);
      const EntryKind kind = path ? entry_kind(*path) : EntryKind::missing;
      if (kind == EntryKind::link) return linked_folder_error(rel);
      if (kind == EntryKind::missing) break;  // nothing deeper exists either
    }
  }
  return std::nullopt;
}

Result<Json> write_planned_files(const fs::path& folder, const std::vector<FileText>& files,
                                 const std::vector<Action>& actions) {
  // Runs before the first write, so a link found here stops the run with nothing created and the
  // error needs no list.
  if (auto refused = refuse_linked_folders(folder, files)) return std::move(*refused);
  Json created = Json::array();
  Json skipped = Json::array();
  // The user must learn what this run left on disk before it stopped.
  auto stopped = [&](StepError err) { return error_with_details(std::move(err), Json{{"created", created}}); };
  for (const FileText& file : files) {
    // A path without a planned creation is reported as skipped even if it is free by now: a run
    // never writes more than its plan showed.
    if (!planned_creation(actions, file.path)) {
      skipped.push_back(file.path);
      continue;
    }
    const auto failed = create_file_beneath(folder, file.path, file.content);
    if (!failed) {
      created.push_back(file.path);
      continue;
    }
    using Stage = CreateBeneathFailure::Stage;
    switch (failed->stage) {
      case Stage::Folder:
        // A link met only while creating gets the same message as one found by the check above.
        if (failed->ec == std::errc::too_many_symbolic_link_levels) return stopped(linked_folder_error(failed->folder));
        // "." when the project folder itself could not be entered.
        return stopped(folder_error(path_beneath(folder, failed->folder).value_or(folder), failed->ec));
      case Stage::Open:
        // Something took the path after planning. That is a skip, not an error, and `continue`
        // here goes on with the next file of the loop.
        if (failed->ec == std::errc::file_exists) {
          skipped.push_back(file.path);
          continue;
        }
        return stopped(
            StepError(ErrorCode::E_IO, "cannot create " + shown(folder, file.path) + ": " + failed->ec.message()));
      case Stage::Write:
        return stopped(
            StepError(ErrorCode::E_IO, "cannot write " + shown(folder, file.path) + ": " + failed->ec.message()));
    }
  }
  return Json{{"created", std::move(created)}, {"skipped_existing", std::move(skipped)}};
}

}  // namespace kest
