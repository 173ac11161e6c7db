// CHANGELOG.md sections and the inserted release section, against golden
// before/after files in tests/fixtures/changelog.

#include "changelog/changelog.hpp"

#include <gtest/gtest.h>

#include "registry/common_templates.hpp"
#include "support/sandbox.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) {
  const fs::path path = fs::path(KEST_TEST_FIXTURES_DIR) / "changelog" / name;
  EXPECT_TRUE(fs::is_regular_file(path)) << path;
  return test::read_file(path);
}

struct Golden {
  const char* before;
  std::optional<std::string> notes;
  const char* after;
};

TEST(Changelog, InsertReleaseMatchesGoldenFiles) {
  const std::vector<Golden> cases = {
      // The template and one sentence of notes: the empty Unreleased heading stays on top.
      {"template.before.md", "First release.", "template_notes.after.md"},
      // Without notes the Unreleased entries (sub-heading, empty line, bullet) move under the new heading.
      {"unreleased_subheadings.before.md", std::nullopt, "unreleased_subheadings.after.md"},
      // With notes they stay under Unreleased; notes lines become list entries unless already structured.
      {"unreleased_subheadings.before.md", "  Fixed a crash  \n-already dashed\n* starred\n# heading\n\n- spaced ",
       "unreleased_subheadings_notes.after.md"},
      // CR LF in, LF out; otherwise the same result as the LF file.
      {"crlf.before.md", std::nullopt, "unreleased_subheadings.after.md"},
      // No Unreleased heading: before the first section, after an empty line;
      // link references stay at the end.
      {"link_references.before.md", "Smaller binary.", "link_references.after.md"},
      // Runs of empty lines anywhere become one; empty lines at the end go.
      {"three_blank_lines.before.md", std::nullopt, "three_blank_lines.after.md"},
      // No level-2 heading at all: the section goes at the end.
      {"no_sections.before.md", "First release.", "no_sections.after.md"},
      // A link reference right under the only heading ends its (empty) body.
      {"unreleased_link_only.before.md", "First release.", "unreleased_link_only.after.md"},
      // Notes of white space only count as none.
      {"unreleased_subheadings.before.md", " \n\t\n", "unreleased_subheadings.after.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " -> " + c.after);
    auto got = changelog_insert_release(fixture(c.before), "1.0.0", "2025-03-01", c.notes);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, fixture(c.after));
  }
}

TEST(Changelog, TemplateIsTheFirstSevenLinesOfTheTemplateFixture) {
  EXPECT_EQ(std::string(CHANGELOG_TEMPLATE), fixture("template.before.md"));
  EXPECT_EQ(changelog_lines(CHANGELOG_TEMPLATE).size(), 7u);
}

TEST(Changelog, InsertReleaseRefusals) {
  // The template's Unreleased section is empty: nothing to release.
  auto empty = changelog_insert_release(CHANGELOG_TEMPLATE, "1.0.0", "2025-03-01", std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, ErrorCode::E_PRECONDITION);
  EXPECT_EQ(empty.error().message,
            "no release notes: pass --notes or add entries under ## [Unreleased] in CHANGELOG.md");
  EXPECT_FALSE(empty.error().details);

  const std::string text = fixture("unreleased_subheadings.before.md");
  auto twice = changelog_insert_release(text, "0.1.0", "2025-03-01", "again");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().code, ErrorCode::E_ALREADY_EXISTS);
  EXPECT_EQ(twice.error().message, "CHANGELOG.md already has a section for 0.1.0");
  // 0.1.0 exists, 0.1 does not: a prefix is no match.
  EXPECT_TRUE(changelog_insert_release(text, "0.1", "2025-03-01", "x"));
}

TEST(Changelog, TitleMatching) {
  struct Case {
    const char* title;
    const char* word;
    bool matches;
  };
  const Case cases[] = {
      {"[1.2.0] - 2024-05-01", "1.2.0", true},
      {"1.2.0", "1.2.0", true},
      {"1.2.0 - 2024-05-01", "1.2.0", true},
      {"[[1.2.0]]", "1.2.0", true},
      {"[1.2.0-rc.1] - 2024-05-01", "1.2.0", false},
      {"[1.2.01]", "1.2.0", false},
      {"[1.2.30] - 2024-05-01", "1.2.3", false},
      {"[1.2.3] - 2024-05-01", "1.2.30", false},
      {"[v1.2.3] - 2024-05-01", "1.2.3", false},
      {"v1.2.3", "1.2.3", false},
      {"[1.2.3]", "v1.2.3", false},
      {"[1.2.3]-2024-05-01", "1.2.3", true},  // "]" ends the word
      {"2024-05-01 [1.2.3]", "1.2.3", false},
      {"[Unreleased]", "Unreleased", true},
      {"Unreleased changes", "Unreleased", true},
      {"[unreleased]", "Unreleased", false},
      {"Unreleased:", "Unreleased", false},
      {"", "1.0.0", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(changelog_title_matches(c.title, c.word), c.matches) << c.title << " vs " << c.word;
}

TEST(Changelog, SectionsAndBodies) {
  const std::string text = fixture("unreleased_subheadings.before.md");
  const auto lines = changelog_lines(text);
  const auto sections = changelog_sections(lines);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0], (ChangelogSection{"[Unreleased]", 2, 8}));
  // The last section stops before the first link reference.
  EXPECT_EQ(sections[1], (ChangelogSection{"[0.1.0] - 2024-01-01", 8, 14}));
  EXPECT_EQ(changelog_section_body(lines, 2, 8), "### Added\n\n- A `--verbose` switch.");
  EXPECT_TRUE(changelog_has_version(text, "0.1.0"));
  EXPECT_FALSE(changelog_has_version(text, "0.1.00"));

  // "### " is not a heading; a link reference between headings stays in the
  // earlier body; a CR not before an LF stays in its line.
  const auto other = changelog_lines("## [1.0.0]\n### Fixed\n[x]: https://x\n## [0.9.0]\r\na\rb");
  ASSERT_EQ(other.size(), 5u);
  EXPECT_EQ(other[4], "a\rb");
  const auto s = changelog_sections(other);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0], (ChangelogSection{"[1.0.0]", 0, 3}));
  EXPECT_EQ(s[1], (ChangelogSection{"[0.9.0]", 3, 5}));

  EXPECT_TRUE(changelog_lines("").empty());
  EXPECT_EQ(changelog_lines("one").size(), 1u);
  EXPECT_EQ(changelog_lines("one\n\n").size(), 2u);
}

}  // namespace
}  // namespace kest
