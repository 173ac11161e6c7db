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

// The folder whose lock is the project's: the git folder of the repository
// the project folder lies in (a linked work tree's own, so that work trees
// do not wait for each other; the enclosing repository's for a folder below
// its root), else the project folder itself. Found without running git.
// None for a folder that does not exist yet.
std::optional<std::filesystem::path> project_lock_folder(const std::filesystem::path& root);

// Takes the project's lock without waiting; held until the returned object
// goes, or the process ends however it ends. E_PRECONDITION "another kest
// run is working on this project; wait for it to finish, then run again"
// when another run holds it; E_IO when the folder cannot be locked. Nothing
// is held for a folder that does not exist yet, nor on a file system that
// keeps no locks.
Result<FolderLock> project_lock_take(const std::filesystem::path& root);

}  // namespace kest
