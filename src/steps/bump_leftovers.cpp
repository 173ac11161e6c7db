/*
 * Sorts the temporary siblings of project files by comparing their text with the files they target
 * and with the texts a version bump would produce, then words the advice for each outcome.
 * Siblings are grouped by process id, because whether a run still holds one for the changelog
 * decides how the rest of that run is read. The message functions look only at the resulting
 * struct, and the general remedy asks the at-risk one first, so endangered notes and unfinished
 * bumps outrank the milder texts. Nothing here renames or deletes a sibling.
 */
#include "steps/bump_leftovers.hpp"

#include <algorithm>
#include <map>
#include <system_error>

#include "changelog/changelog.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/replace_leftovers.hpp"
#include "steps/scan_secrets.hpp"
#include "version/version.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kChangelog = "CHANGELOG.md";

struct Sibling {
  std::string rel;     // as given
  fs::path path;       // the sibling itself
  fs::path target;     // the file it was to replace
  bool changelog = false;
};

// A failed read gives none rather than an empty string, so callers can tell an unreadable file
// from an empty one.
std::optional<std::string> text_of(const fs::path& path) {
  std::string text;
  if (read_file(path, text)) return std::nullopt;
  return text;
}

// Compares the files on disk, not the spelling of the paths, so two routes to one file count as
// the same. A path that cannot be resolved gives false instead of throwing.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// The version of the changelog's newest release section (the first that is
// not Unreleased), as its title writes it; none unless it is a version.
std::optional<std::string> newest_release(std::string_view changelog) {
  const auto lines = changelog_lines(changelog);
  for (const auto& section : changelog_sections(lines)) {
    if (changelog_title_matches(section.title, "Unreleased")) continue;
    std::string_view title = section.title;
    while (title.starts_with('[')) title.remove_prefix(1);
    // For "[1.2.0] - 2024-01-01" the bracket is gone by now and the cut falls at "]", leaving
    // "1.2.0". A title with neither "]" nor a space is kept whole.
    title = title.substr(0, title.find_first_of("] "));
    // The first released section decides alone: if its title is no version, older sections are not
    // tried.
    if (!version_parse(title)) return std::nullopt;
    return std::string(title);
  }
  return std::nullopt;
}

// Swaps each sibling's file name for its target's and keeps the folder part:
// "a/b.toml.kest-tmp-7-1" becomes "a/b.toml". Siblings of one file left by several runs give a
// single entry, in order of first appearance.
std::vector<std::string> targets_of(const std::vector<std::string>& siblings) {
  std::vector<std::string> targets;
  for (const auto& rel : siblings) {
    const std::size_t slash = rel.rfind('/');
    const auto name = replace_leftover_name(slash == std::string::npos ? rel : rel.substr(slash + 1));
    if (!name) continue;
    std::string target = slash == std::string::npos ? name->target : rel.substr(0, slash + 1) + name->target;
    if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(std::move(target));
  }
  return targets;
}

}  // namespace

BumpLeftovers bump_leftovers_judge(const fs::path& root, const Registry* registry,
                                   const std::vector<std::string>& siblings) {
  BumpLeftovers out;
  out.files = siblings;
  // `files` is already filled here, so callers can still list the siblings even though `judged`
  // stays false.
  if (!registry || siblings.empty()) return out;
  out.manifest = std::string(registry->manifest_file());
  auto manifest = registry->read_manifest(root);
  if (!manifest) return out;
  out.judged = true;
  out.version = manifest->version;

  // Grouped by the run that wrote them.
  std::map<long, std::vector<Sibling>> runs;
  for (const auto& rel : siblings) {
    const auto path = path_beneath(root, rel);
    const std::size_t slash = rel.rfind('/');
    const auto name = replace_leftover_name(slash == std::string::npos ? rel : rel.substr(slash + 1));
    // An entry dropped here takes no part in the judging but remains in `files`.
    if (!path || !name) continue;
    Sibling s{rel, *path, path->parent_path() / path_from_utf8(name->target), false};
    s.changelog = same_file(s.target, root / kChangelog);
    runs[name->pid].push_back(std::move(s));
  }

  const auto changelog = text_of(root / kChangelog);
  const bool notes_missing = changelog && !changelog_has_version(*changelog, manifest->version);
  // What a bump to the changelog's newest version writes, when that is
  // not the manifest's version: the texts an unfinished bump left waiting.
  const auto to = changelog ? newest_release(*changelog) : std::nullopt;
  std::vector<FileText> bumped;
  // If the bump texts cannot be produced, `bumped` stays empty; nothing can then match, and
  // siblings not yet in place end up in `unplaced`.
  if (to && *to != manifest->version) {
    if (auto texts = registry->bump_version(root, *manifest, *to)) bumped = std::move(*texts);
  }
  // Runs parallel to `bumped`. Two runs may have left the same text for one file: both siblings
  // then go into `held`, but the flag keeps the file itself from being listed twice in `waiting`.
  std::vector<bool> waits(bumped.size(), false);
  std::vector<std::string> held;

  for (const auto& [pid, run] : runs) {
    const bool moved_changelog = std::none_of(run.begin(), run.end(), [](const Sibling& s) { return s.changelog; });
    if (!moved_changelog) {
      // Written before anything moved, unless the changelog's text holds
      // the notes of the version the manifest already has.
      for (const auto& s : run) {
        if (!s.changelog || !notes_missing) continue;
        const auto text = text_of(s.path);
        if (!text || !changelog_has_version(*text, manifest->version)) continue;
        // Must come before the rest of its run: bump_leftovers_at_risk presents notes.front() as
        // the copy of CHANGELOG.md.
        out.notes.push_back(s.rel);
        for (const auto& other : run)
          if (other.rel != s.rel) out.notes.push_back(other.rel);
        // The whole run is listed by now, so going on could add its siblings a second time.
        break;
      }
      continue;
    }
    for (const auto& s : run) {
      const auto text = text_of(s.path);
      // The check on `text` matters: if both files were unreadable, two empty optionals would
      // compare equal and the sibling would pass as placed. An unreadable sibling goes to
      // `unplaced` instead.
      if (text && text == text_of(s.target)) continue;  // in place already
      bool matched = false;
      for (std::size_t i = 0; text && i < bumped.size() && !matched; ++i) {
        // Text and target must both agree, since two files could receive identical new text.
        if (bumped[i].content != *text || !same_file(root / path_from_utf8(bumped[i].path), s.target)) continue;
        waits[i] = true;
        matched = true;
      }
      if (matched) {
        held.push_back(s.rel);
      } else {
        out.unplaced.push_back(s.rel);
      }
    }
  }
  // `held` gains entries only through a match in `bumped`, which is filled only when `to` has a
  // value, so `*to` can be read here.
  if (!held.empty()) {
    UnfinishedBump bump{manifest->version, *to, {}, std::move(held)};
    for (std::size_t i = 0; i < bumped.size(); ++i)
      if (waits[i]) bump.waiting.push_back(std::move(bumped[i]));
    out.unfinished = std::move(bump);
  }
  return out;
}

// Does not descend into subfolders. The bare names it returns are also paths relative to `root`,
// the form bump_leftovers_judge takes. An error while opening or stepping ends the loop without a
// report, and the names found so far are returned.
std::vector<std::string> bump_leftovers_listed(const fs::path& root) {
  std::vector<std::string> found;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_text(it->path().filename());
    if (is_replace_leftover_name(name)) found.push_back(name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string bump_unfinished_remedy(const UnfinishedBump& bump) {
  return "run `kest bump --version " + bump.to + "` to finish it, or drop it: delete " + names_shown(bump.held) +
         ", then undo its edits of the files it already changed (`git diff` shows them), keeping the notes of its "
         "`## [" +
         bump.to + "]` section under `## [Unreleased]`";
}

// Notes come first: when a project has both kinds of leftover, only the message about the notes is
// returned.
std::optional<std::string> bump_leftovers_at_risk(const BumpLeftovers& leftovers) {
  if (!leftovers.notes.empty()) {
    return "an interrupted `kest bump` left " + leftovers.notes.front() + ", a CHANGELOG.md with a `## [" +
           leftovers.version + "]` section that CHANGELOG.md lacks, though " + leftovers.manifest +
           " is already at " + leftovers.version +
           ": it may hold the only copy of those release notes; copy that section into CHANGELOG.md, then delete " +
           names_shown(leftovers.notes);
  }
  if (const auto& bump = leftovers.unfinished) {
    std::vector<std::string> waiting;
    for (const auto& file : bump->waiting) waiting.push_back(file.path);
    // Counts files, not siblings: one file waiting in two siblings still reads "is" and "waits",
    // followed by both sibling names.
    const bool one = waiting.size() == 1;
    return "an interrupted `kest bump` to " + bump->to + " is unfinished: CHANGELOG.md has its `## [" + bump->to +
           "]` section, but " + names_shown(waiting) + (one ? " is" : " are") + " still at " + bump->from +
           " (the new text" + (one ? " waits" : "s wait") + " in " + names_shown(bump->held) +
           "); " + bump_unfinished_remedy(*bump);
  }
  return std::nullopt;
}

std::string bump_leftovers_remedy(const BumpLeftovers& leftovers) {
  if (auto at_risk = bump_leftovers_at_risk(leftovers)) return std::move(*at_risk);
  // Must precede the check of `unplaced`, which is also empty when nothing was judged and would
  // lead to the last text, which says the copies can be deleted.
  if (!leftovers.judged) {
    return "an interrupted `kest bump` left these files behind (`kest commit` leaves them out); compare each with "
           "the file it was written for, keep what you need, then delete them";
  }
  if (!leftovers.unplaced.empty()) {
    return "an interrupted `kest bump` left these files behind: new texts of " +
           names_shown(targets_of(leftovers.unplaced)) +
           " that it never put in place (`kest commit` leaves them out); compare each with its file, keep what you "
           "need, then delete them";
  }
  return "an interrupted `kest bump` left these files behind, each a copy of a file that it had not changed yet or "
         "had already put in place (`kest commit` leaves them out): delete them, or run the bump again, which "
         "removes them";
}

}  // namespace kest
