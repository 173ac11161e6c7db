#pragma once
// The project's CHANGELOG.md in the Keep a Changelog form: "## " headings open
// one section per release (and one for Unreleased), link-reference lines close
// the file. Pure text functions: callers read the file and write the result.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/error.hpp"

namespace kest {

// One "## " heading and the lines it owns: [start, end).
struct ChangelogSection {
  std::string title;  // the heading after "## ", trimmed
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const ChangelogSection&) const = default;
};

// The lines of a text: split at every LF, a CR right before it dropped; a
// final LF starts no further line; an empty text has none. Views into `text`.
std::vector<std::string_view> changelog_lines(std::string_view text);

// The sections in order. A section ends at the next heading, or (the last
// one) at the first link-reference line after its heading.
std::vector<ChangelogSection> changelog_sections(const std::vector<std::string_view>& lines);

// Lines start+1 .. end-1 joined with LF, trimmed at both ends.
std::string changelog_section_body(const std::vector<std::string_view>& lines, std::size_t start, std::size_t end);

// Whether a heading title names `word`: leading "[" removed, then `word`
// followed by nothing, a space or "]". "[1.2.30]" does not name 1.2.3.
bool changelog_title_matches(std::string_view title, std::string_view word);

// Whether some section of the text names the version.
bool changelog_has_version(std::string_view text, std::string_view version);

// The text with a "## [version] - date" section added: its body is the notes
// (one item per line) or, without notes, what the Unreleased section held,
// which then moves under the new heading. The result uses LF line ends, has
// at most one empty line in a row and ends with exactly one LF.
// E_ALREADY_EXISTS when the version has a section; E_PRECONDITION when there
// are neither notes nor Unreleased entries.
Result<std::string> changelog_insert_release(std::string_view text, std::string_view version, std::string_view date,
                                             const std::optional<std::string>& notes);

}  // namespace kest
