/*
 * Splits a changelog into line views, groups them into sections by index range, and builds a new
 * text with a release section added. The insertion first refuses a version that already has a
 * section, then picks the release body, then reassembles the lines around it. The line views point
 * into the caller's text, which must outlive them; the result is a fresh string. Pieces are joined
 * with generous blank lines, and a last pass tidies the spacing.
 */
#include "changelog/changelog.hpp"

#include "util/utf8.hpp"

namespace kest {

namespace {

// The space is part of the test, so "### Added" stays inside its section.
bool is_heading(std::string_view line) { return line.size() >= 3 && line.substr(0, 3) == "## "; }

bool is_link_reference(std::string_view line) {
  return !line.empty() && line.front() == '[' && line.find("]: ") != std::string_view::npos;
}

// A notes line as a list entry: lines that already are Markdown structure
// (a list item or a heading) stay as written.
std::string notes_entry(std::string_view line) {
  const std::string_view trimmed = trim_view(line);
  // Blank lines stay blank, so a gap between notes does not become an empty "- " item.
  if (trimmed.empty()) return {};
  const char first = trimmed.front();
  if (first == '-' || first == '*' || first == '#') return std::string(trimmed);
  return "- " + std::string(trimmed);
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

// At most one empty line between lines, anywhere in the file.
void collapse_blank_runs(std::string& text) {
  // One pass turns three LFs into two and moves on, so long runs need several: 5 LFs become 4,
  // then 3, then 2.
  while (text.find("\n\n\n") != std::string::npos) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
      if (text.compare(i, 3, "\n\n\n") == 0) {
        out += "\n\n";
        i += 3;
      } else {
        out.push_back(text[i++]);
      }
    }
    text = std::move(out);
  }
}

}  // namespace

std::vector<std::string_view> changelog_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    std::size_t stop = lf;
    // The bound keeps the look back inside this line; for an empty first line it would otherwise
    // read before the text.
    if (stop > pos && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(pos, stop - pos));
    pos = lf + 1;
  }
  return lines;
}

std::vector<ChangelogSection> changelog_sections(const std::vector<std::string_view>& lines) {
  std::vector<ChangelogSection> sections;
  const std::size_t count = lines.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view line = lines[i];
    if (is_heading(line)) {
      // This overrides an end set by a link reference, so such a line between two headings stays
      // in the earlier section.
      if (!sections.empty()) sections.back().end = i;
      // An end equal to the line count also marks the section as still open, so just the first
      // link reference closes it. With 12 lines, headings at 2 and 6 and a reference at 9, the
      // sections are [2, 6) and [6, 9).
      sections.push_back({trim(line.substr(3)), i, count});
    } else if (is_link_reference(line) && !sections.empty() && sections.back().end == count) {
      sections.back().end = i;
    }
  }
  return sections;
}

std::string changelog_section_body(const std::vector<std::string_view>& lines, std::size_t start, std::size_t end) {
  std::string body;
  for (std::size_t i = start + 1; i < end && i < lines.size(); ++i) {
    if (i > start + 1) body.push_back('\n');
    body += lines[i];
  }
  return trim(body);
}

bool changelog_title_matches(std::string_view title, std::string_view word) {
  while (!title.empty() && title.front() == '[') title.remove_prefix(1);
  if (!starts_with(title, word)) return false;
  const std::string_view rest = title.substr(word.size());
  return rest.empty() || rest.front() == ' ' || rest.front() == ']';
}

bool changelog_has_version(std::string_view text, std::string_view version) {
  for (const auto& section : changelog_sections(changelog_lines(text)))
    if (changelog_title_matches(section.title, version)) return true;
  return false;
}

Result<std::string> changelog_insert_release(std::string_view text, std::string_view version, std::string_view date,
                                             const std::optional<std::string>& notes) {
  if (changelog_has_version(text, version)) {
    return StepError(ErrorCode::E_ALREADY_EXISTS, "CHANGELOG.md already has a section for " + std::string(version));
  }
  const auto lines = changelog_lines(text);
  const auto sections = changelog_sections(lines);
  const ChangelogSection* unreleased = nullptr;
  for (const auto& section : sections) {
    if (changelog_title_matches(section.title, "Unreleased")) {
      unreleased = &section;
      break;
    }
  }
  const std::string unreleased_body =
      unreleased ? changelog_section_body(lines, unreleased->start, unreleased->end) : std::string();

  std::string body;
  // Notes of nothing but whitespace count as absent and fall back to the Unreleased entries.
  const bool from_notes = notes && !trim_view(*notes).empty();
  if (from_notes) {
    std::vector<std::string> entries;
    for (const auto line : changelog_lines(trim_view(*notes))) entries.push_back(notes_entry(line));
    body = join_lines(entries);
  } else if (!unreleased_body.empty()) {
    body = unreleased_body;
  } else {
    return StepError(ErrorCode::E_PRECONDITION,
                     "no release notes: pass --notes or add entries under ## [Unreleased] in CHANGELOG.md");
  }
  const std::string release = "## [" + std::string(version) + "] - " + std::string(date) + "\n\n" + body + "\n";

  std::vector<std::string> out;
  auto copy = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) out.emplace_back(lines[i]);
  };
  if (unreleased) {
    // The Unreleased heading stays for future entries. Its old lines are skipped, since copying
    // resumes at the section's end; they return below only when the notes supplied the release
    // body.
    copy(0, unreleased->start + 1);
    out.emplace_back();
    if (from_notes && !unreleased_body.empty()) {
      out.push_back(unreleased_body);
      out.emplace_back();
    }
    out.push_back(release);
    copy(unreleased->end, lines.size());
  } else {
    // The new section goes above the first existing one, or at the end when there are none.
    const std::size_t at = sections.empty() ? lines.size() : sections.front().start;
    copy(0, at);
    if (at > 0 && !lines[at - 1].empty()) out.emplace_back();
    out.push_back(release);
    copy(at, lines.size());
  }

  std::string result = join_lines(out);
  // This relies on the CRs dropped during splitting, as a CR between LFs would hide a blank run.
  collapse_blank_runs(result);
  result = trim_end(result);
  result.push_back('\n');
  return result;
}

}  // namespace kest
