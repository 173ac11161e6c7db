#pragma once
// The git questions asked before anything is committed or made public: is
// the folder a work tree, does it have a first commit, what is changed, and
// which files would a commit take.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "output/error.hpp"
#include "secrets/secrets.hpp"

namespace kest {

// True only when the folder itself holds ".git" and git calls it a work tree.
// The runner's error when git is there but cannot start, or the run was
// stopped: no answer is no "no" (a git that is not installed answers false).
Result<bool> git_is_work_tree(const std::filesystem::path& folder, const Logger& logger);

// The root of the git work tree the folder lies in, when the folder has no
// ".git" of its own and git places it below another folder: a package folder
// inside a larger repository. None otherwise, also when git fails (or is not
// installed); errors as git_is_work_tree's.
Result<std::optional<std::string>> git_enclosing_root(const std::filesystem::path& folder, const Logger& logger);

// E_PRECONDITION naming the enclosing repository when git_enclosing_root
// finds one: a step that would init, commit, tag, push or write workflows
// there would act on the wrong repository (or nest a new one in it); the
// error of git_enclosing_root when it has no answer.
std::optional<StepError> git_refuse_enclosed(const std::filesystem::path& folder, const Logger& logger);

// True when HEAD names a commit; errors as git_is_work_tree's.
Result<bool> git_has_head(const std::filesystem::path& folder, const Logger& logger);

// The paths `git status` reports as changed, in git's order (empty outside a
// work tree).
Result<std::vector<std::string>> git_dirty_paths(const std::filesystem::path& folder, const Logger& logger);
// The same for a step that holds git_is_work_tree's answer for the folder
// (`work_tree`) already, so that git is not asked again.
Result<std::vector<std::string>> git_dirty_paths(const std::filesystem::path& folder, bool work_tree,
                                                 const Logger& logger);

// The secret scan of every file a commit of the folder would take: tracked
// files and untracked files the ignore rules keep. Outside a work tree git's
// ignore handling is borrowed through a temporary bare repository. Files of
// that list that an interrupted replacement left behind (named as
// `is_replace_leftover_name` says) are added to `leftovers` when given.
Result<ScanReport> scan_commit_files(const std::filesystem::path& folder, const Logger& logger,
                                     std::vector<std::string>* leftovers = nullptr);
// The same for a folder that is a repository's own or none (a package
// folder inside a repository is read as that repository sees it): the scan
// of what a commit of the folder takes, for scan-secrets.
Result<ScanReport> scan_folder_files(const std::filesystem::path& folder, const Logger& logger);
// The same with git_is_work_tree's answer given, as for git_dirty_paths.
// `work_tree` true for a folder inside a repository (git_enclosing_root
// finds one) lists the folder as that repository sees it: its ignore rules
// from the root down, its tracked files.
Result<ScanReport> scan_commit_files(const std::filesystem::path& folder, bool work_tree, const Logger& logger,
                                     std::vector<std::string>* leftovers = nullptr);

// Those of `paths` (relative to the folder, "/" between names) that an
// interrupted replacement left behind (named as `is_replace_leftover_name`
// says) and that are still there, in the given order. They hold no one's
// work: a commit leaves them out, and they make no tree dirty. The deletion
// of one committed earlier is no such path: it is staged like any other.
std::vector<std::string> replace_leftover_paths(const std::filesystem::path& folder,
                                                const std::vector<std::string>& paths);

// The entries of a NUL-separated listing, sorted in byte order without
// duplicates (git lists a path once per stage while a merge conflict is open).
std::vector<std::string> git_listed_paths(std::string_view listing);

}  // namespace kest
