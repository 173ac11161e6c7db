#pragma once
// Reading and editing TOML manifests as text, without a TOML parser: the few
// values the tool needs are found line by line, and a version bump rewrites
// one line while every other byte of the file stays as it was. Pure functions;
// "nothing found" is an absent result.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kest {

// The lines of a text for reading: split at every line feed, a carriage
// return before it dropped; the text after the last line feed is a line only
// when it is not empty. Views into `text`. Line splitting alone, also for
// files that are not TOML; TOML is read with TomlLineReader.
std::vector<std::string_view> toml_lines(std::string_view text);

// One line of a TOML text, views into it.
struct TomlLine {
  std::string_view text;    // the line, split as toml_lines splits it
  std::string_view ending;  // "\r\n", "\n", or "" for a last line without one
  // The line before its comment, trimmed: a "#" outside a string starts a
  // comment, on a header line as on a key line, and one inside a basic or
  // literal string does not. Empty for a line that starts inside a
  // multi-line string, which is text, never a key or a header.
  std::string_view code;

  bool header() const { return code.starts_with('['); }
};

// The one reader of TOML lines, as cargo (TOML) reads them: it follows the
// strings of the text across lines, so that no line inside a multi-line
// string is taken for a key or a header, and cuts each line's comment.
class TomlLineReader {
 public:
  explicit TomlLineReader(std::string_view text) : text_(text) {}

  // The next line; none after the last.
  std::optional<TomlLine> next();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  char open_ = 0;  // the quote of the multi-line string the next line starts inside, or 0
};

// The section named by a header line (already trimmed, starting with "["):
// every "[" and "]" removed from its start and its end, then trimmed.
// "[[bin]]" names "bin", "[ package ]" names "package".
std::string_view toml_section_name(std::string_view header);

// For a line that begins with `key`, optional white space and "=": the rest
// after the "=" (untrimmed). Compared byte for byte: "name" does not match
// "names = ..." and "version" does not match "version.workspace = ...".
std::optional<std::string_view> toml_key_value(std::string_view line, std::string_view key);

// The part of one line before its comment, as TomlLineReader cuts it
// (the line not inside a multi-line string).
std::string_view toml_strip_comment(std::string_view line);

// The raw value (trimmed, quotes kept) of the first `key` line under the first
// header named `section`; a later header with a name already seen starts a
// section that is never searched, and the lines inside a multi-line string
// are never keys or headers. A slice of `text`.
std::optional<std::string_view> toml_get(std::string_view text, std::string_view section, std::string_view key);

// The unquoted text of toml_get's value; none when the key is missing or its
// value is not a quoted string.
std::optional<std::string> toml_get_string(std::string_view text, std::string_view section, std::string_view key);

// The characters between matching double or single quotes of a trimmed value,
// unchanged (no escape sequences); none for anything else.
std::optional<std::string_view> toml_unquote(std::string_view value);

// The text with the first plain quoted `version = "..."` line of `section`
// (any header of that name, outside multi-line strings) rewritten as
// `version = "{new_version}"`, keeping its indentation, a comment after the
// value (byte for byte) and its own line ending. A version line that is not
// quoted is left alone. None when no line qualifies.
std::optional<std::string> toml_set_version(std::string_view text, std::string_view section,
                                            std::string_view new_version);

}  // namespace kest
