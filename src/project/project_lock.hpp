#pragma once
// One run at a time writes a project. A run of a step that writes the
// project or its repository holds this lock from before its plan is made to
// its end; a second such run answers at once instead of mixing its writes
// with the first's (two bumps both writing 1.2.4, one's notes lost).

#include <filesystem>
#include <optional>

#include "log/log.hpp"
#include "output/error.hpp"
#include "platform/folder_lock.hpp"

namespace kest {

// The folder whose lock is the project's: the root of the work tree the
// project folder lies in (the folder holding the nearest ".git", a folder
// or a linked work tree's file), else the project folder itself. So a
// folder below a repository's root shares the repository's lock, each work
// tree of a repository has its own, and a project folder is the same lock
// before and after a run's `git init` makes it a repository. Found without
// running git, with every link on the way resolved. None for a folder that
// does not exist yet.
std::optional<std::filesystem::path> project_lock_folder(const std::filesystem::path& root);

// Takes the project's lock without waiting; held until the returned object
// goes, or the process ends however it ends. E_PRECONDITION "another kest
// run is working on this project; wait for it to finish, then run again"
// when another run holds it; E_IO when the folder cannot be locked. Nothing
// is held for a folder that does not exist yet, nor on a file system that
// keeps no locks.
Result<FolderLock> project_lock_take(const std::filesystem::path& root);

}  // namespace kest
