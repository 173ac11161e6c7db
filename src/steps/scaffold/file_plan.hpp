#pragma once
// The never-overwrite file plan that scaffold and add-workflows share: which
// files would be created and which are left alone because something exists
// at their path, and the writing of exactly the planned files.

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "output/error.hpp"
#include "plan/plan.hpp"
#include "registry/registry.hpp"
#include "util/json.hpp"

namespace kest {

inline constexpr std::string_view kNeverOverwritten = "already exists; never overwritten";

// One `create_file` or `skip` action per file, in list order; nothing else.
Plan plan_file_writes(const std::filesystem::path& folder, const std::vector<FileText>& files);

// E_PRECONDITION naming the first folder inside `folder` on the way to one of
// the files that is a symbolic link: files are never created through one.
std::optional<StepError> refuse_linked_folders(const std::filesystem::path& folder, const std::vector<FileText>& files);

// E_IO for a folder that could not be made, naming it, with the system's
// reason.
StepError folder_error(const std::filesystem::path& folder, std::error_code ec);

// Writes the files the actions plan to create, never replacing anything:
// {"created": [...], "skipped_existing": [...]} in list order. An error ends
// the walk; its details list what was created before it.
Result<Json> write_planned_files(const std::filesystem::path& folder, const std::vector<FileText>& files,
                                 const std::vector<Action>& actions);

}  // namespace kest
