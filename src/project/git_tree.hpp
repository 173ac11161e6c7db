#pragma once
// The git questions asked before anything is committed or made public: is
// the folder a work tree, does it have a first commit, what is changed, and
// which files would a commit take.

#include <filesystem>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "output/error.hpp"
#include "secrets/secrets.hpp"

namespace kest {

// True only when the folder itself holds ".git" and git calls it a work tree.
bool git_is_work_tree(const std::filesystem::path& folder, const Logger& logger);

// True when HEAD names a commit.
bool git_has_head(const std::filesystem::path& folder, const Logger& logger);

// The paths `git status` reports as changed, in git's order (empty outside a
// work tree).
Result<std::vector<std::string>> git_dirty_paths(const std::filesystem::path& folder, const Logger& logger);

// The secret scan of every file a commit of the folder would take: tracked
// files and untracked files the ignore rules keep. Outside a work tree git's
// ignore handling is borrowed through a temporary bare repository.
Result<ScanReport> scan_commit_files(const std::filesystem::path& folder, const Logger& logger);

// The entries of a NUL-separated listing, sorted in byte order without
// duplicates (git lists a path once per stage while a merge conflict is open).
std::vector<std::string> git_listed_paths(std::string_view listing);

}  // namespace kest
