#pragma once
// What interrupted bumps left in a project folder: the siblings a bump
// writes in full before it renames them into place, one by one
// ("<file>.kest-tmp-<pid>-<n>"). A bump writes and moves CHANGELOG.md first
// and the manifest last, so a run that left no sibling of CHANGELOG.md had
// moved it: the notes are in place, and the files it had not moved yet
// wait, each whole, beside their targets. Such a bump can be finished.
// Judged by content, never by name alone: a sibling counts as the unfinished
// bump's only when it holds exactly what a bump to the changelog's newest
// version writes into that file.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "registry/registry.hpp"

namespace kest {

// A bump stopped between its renames: CHANGELOG.md has the section for `to`
// while the manifest is still at `from`.
struct UnfinishedBump {
  std::string from;
  std::string to;
  std::vector<FileText> waiting;  // each file not yet replaced, with its new text
  std::vector<std::string> held;  // the siblings that hold those texts
};

struct BumpLeftovers {
  std::vector<std::string> files;  // every sibling, in the order given
  // False when the project's manifest could not be read: nothing is told
  // apart then.
  bool judged = false;
  std::optional<UnfinishedBump> unfinished;
  // A sibling of CHANGELOG.md with a section for the manifest's version that
  // CHANGELOG.md lacks (a bump stopped after it moved the manifest, as kest
  // once did), and the siblings written with it: it may hold the only copy
  // of those notes.
  std::vector<std::string> notes;
  std::string version;   // the manifest's version, for `notes`
  std::string manifest;  // the manifest's file name
  // Siblings of other files whose texts are neither in place nor the
  // unfinished bump's.
  std::vector<std::string> unplaced;
};

// Judges `siblings` (relative to `root`, "/" between names, each a name
// that is_replace_leftover_name accepts). `registry` may be null: nothing
// is then judged unfinished or at risk.
BumpLeftovers bump_leftovers_judge(const std::filesystem::path& root, const Registry* registry,
                                   const std::vector<std::string>& siblings);

// The siblings in the project folder itself, sorted by name.
std::vector<std::string> bump_leftovers_listed(const std::filesystem::path& root);

// Why no step may go on over them, and how to finish or drop what they
// hold: an unfinished bump, or notes that may exist only there. None when
// they hold neither.
std::optional<std::string> bump_leftovers_at_risk(const BumpLeftovers& leftovers);

// What the rest are and what to do with them, for a step that refuses to go
// on over any sibling.
std::string bump_leftovers_remedy(const BumpLeftovers& leftovers);

// How to finish an unfinished bump, or drop it.
std::string bump_unfinished_remedy(const UnfinishedBump& bump);

}  // namespace kest
