#include <gtest/gtest.h>

#include "text/json_text.hpp"
#include "text/template_fill.hpp"
#include "text/toml_text.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

namespace kest {
namespace {

using Opt = std::optional<std::string_view>;

TEST(ManifestText, TomlGet) {
  struct Case {
    std::string text;
    std::string section;
    std::string key;
    Opt value;
  };
  const Case cases[] = {
      {"[package]\nname = \"demo\" # the name\n", "package", "name", "\"demo\""},
      {"[package]\ndescription = \"C# tools\"\n", "package", "description", "\"C# tools\""},
      {"[package]\ndescription = 'it''s' # x\n", "package", "description", "'it''s'"},
      {"name = \"top\"\n[package]\nversion = \"1\"\n", "package", "name", std::nullopt},  // before the first header
      {"[package]\nversion = \"1\"\n[package]\nname = \"late\"\n", "package", "name", std::nullopt},
      {"[[bin]]\nname = \"a\"\n[[bin]]\nname = \"b\"\n", "bin", "name", "\"a\""},
      {"[package]\nname= \"x\"\n", "package", "name", "\"x\""},
      {"[package]\nname\t=\t\"x\"\n", "package", "name", "\"x\""},
      {"[package]\nname2 = \"x\"\n", "package", "name", std::nullopt},
      {"[package]\nnames = \"x\"\nname = \"y\"\n", "package", "name", "\"y\""},
      {"[package]\nversion.workspace = true\n", "package", "version", std::nullopt},
      {"[package]\r\nname = \"crlf\"\r\n", "package", "name", "\"crlf\""},  // no carriage return reaches the value
      {"[package]\nname = \"last\"", "package", "name", "\"last\""},
      {"  [ package ]  # header comment\n  name = \"indented\"  \n", "package", "name", "\"indented\""},
      {"[project.urls]\nHomepage = \"h\"\n", "project.urls", "Homepage", "\"h\""},
      {"[project]\nkeywords = [\"a\", \"b\"]\n", "project", "keywords", "[\"a\", \"b\"]"},
      {"[project]\nversion = { workspace = true }\n", "project", "version", "{ workspace = true }"},
      {"[project]\n# name = \"commented\"\n", "project", "name", std::nullopt},
      // Lines inside a multi-line string are text: neither keys nor headers.
      {"[package]\ndescription = \"\"\"\nversion = \"1.0.0\"\n[lib]\n\"\"\"\nversion = \"2.0.0\"\n", "package",
       "version", "\"2.0.0\""},
      {R"([package]
d = '''
version = "1" \'''
version = "2")", "package", "version", "\"2\""},  // no escapes in a literal string
      {R"([package]
d = """a \""" \\"
version = "1"
"""""
version = "2")", "package", "version", "\"2\""},  // an escaped quote, and two quotes of the text before the end
      {"[package]\nd = \"\"\"one line\"\"\" # \"\"\"\nversion = \"2\"\n", "package", "version", "\"2\""},
      {"[package]\nd = '\"\"\"' # not a string's start\nversion = \"2\"\n", "package", "version", "\"2\""},
      {"[package]\nd = \"\\\"\"\"\"\nversion = \"2\"\n", "package", "version", "\"2\""},  // "\"" and then ""
      {"[other]\nname = \"x\"\n", "package", "name", std::nullopt},
      {"", "package", "name", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = toml_get(c.text, c.section, c.key);
    EXPECT_EQ(got, c.value) << c.text;
    // The value is a slice of the text itself.
    if (got) {
      EXPECT_TRUE(got->data() >= c.text.data() && got->data() + got->size() <= c.text.data() + c.text.size());
    }
  }
}

TEST(ManifestText, StripCommentAndUnquote) {
  EXPECT_EQ(toml_strip_comment("a = 1 # c"), "a = 1 ");
  EXPECT_EQ(toml_strip_comment("a = \"#\" # c"), "a = \"#\" ");
  EXPECT_EQ(toml_strip_comment("a = '\"#' # c"), "a = '\"#' ");
  EXPECT_EQ(toml_strip_comment("a = \"open # no end"), "a = \"open # no end");
  EXPECT_EQ(toml_strip_comment("# all"), "");

  EXPECT_EQ(toml_unquote("\"demo\""), Opt("demo"));
  EXPECT_EQ(toml_unquote("  'x'  "), Opt("x"));
  EXPECT_EQ(toml_unquote("\"\""), Opt(""));
  EXPECT_EQ(toml_unquote("\"x'"), std::nullopt);
  EXPECT_EQ(toml_unquote("\""), std::nullopt);
  EXPECT_EQ(toml_unquote("1.0"), std::nullopt);
  EXPECT_EQ(toml_unquote("[\"a\"]"), std::nullopt);
  EXPECT_EQ(toml_unquote("\"a\\n\""), Opt("a\\n"));  // no escape sequences are processed
}

// Every TOML reader reads lines as cargo does: a "#" outside a string starts
// a comment, on a header line as on a key line; one inside a basic or a
// literal string does not, and a basic string's backslash holds the quote
// after it.
TEST(ManifestText, LinesAreReadWithTomlComments) {
  struct Case {
    std::string line;
    std::string code;
  };
  const Case cases[] = {
      {"[registry] # crates.io", "[registry]"},
      {"[registry]# crates.io", "[registry]"},
      {"  [[bin]]  # the tool ", "[[bin]]"},
      {R"(["a#b"] # x)", R"(["a#b"])"},
      {R"(token = "x" # the crates.io token)", R"(token = "x")"},
      {R"(token = "a#b")", R"(token = "a#b")"},
      {R"(token = 'a#b' # x)", R"(token = 'a#b')"},
      {R"(token = '"#' # x)", R"(token = '"#')"},
      {R"(token = "'#" # x)", R"(token = "'#")"},
      {R"(token = "a\"#b" # x)", R"(token = "a\"#b")"},  // an escaped quote does not end a basic string
      {R"(token = "a\\"#b)", R"(token = "a\\")"},        // an escaped backslash does not hold the quote
      {R"(token = 'a\'#b)", R"(token = 'a\')"},          // a literal string has no escapes
      {R"(d = """one#line""" # x)", R"(d = """one#line""")"},
      {R"(d = '''a'#''' # x)", R"(d = '''a'#''')"},  // a quote inside a multi-line literal string
      {R"(k = "" # x)", R"(k = "")"},
      {R"(k = "open # no end)", R"(k = "open # no end)"},
      {"# [registry]", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    TomlLineReader reader(c.line);
    const auto line = reader.next();
    ASSERT_TRUE(line) << c.line;
    EXPECT_EQ(line->code, c.code) << c.line;
    EXPECT_EQ(line->text, c.line);
    EXPECT_EQ(trim_view(toml_strip_comment(c.line)), c.code) << c.line;
    EXPECT_FALSE(reader.next());
  }

  // Lines with their endings; the text of a multi-line string is neither a
  // key nor a header.
  const std::string text = "[a] # h\r\nk = \"\"\"\r\n[b] # text\n\"\"\" # end\nx = 1";
  TomlLineReader reader(text);
  const std::pair<std::string_view, std::string_view> lines[] = {
      {"[a]", "\r\n"}, {R"(k = """)", "\r\n"}, {"", "\n"}, {"", "\n"}, {"x = 1", ""}};
  for (const auto& [code, ending] : lines) {
    const auto line = reader.next();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->code, code) << line->text;
    EXPECT_EQ(line->ending, ending) << line->text;
  }
  EXPECT_FALSE(reader.next());

  // The readers built on it: a commented header still names its section.
  EXPECT_EQ(toml_get("[package] # the crate\nname = \"demo\" # its name\n", "package", "name"), Opt("\"demo\""));
  EXPECT_EQ(toml_get("[package]\nname = \"a\\\"#b\" # c\n", "package", "name"), Opt(R"("a\"#b")"));
}

TEST(ManifestText, SetVersionIsByteExact) {
  struct Case {
    std::string text;
    std::string section;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {"[package]\r\n  version=\"0.1.0\"\r\nname = \"x\"", "package",
       "[package]\r\n  version = \"0.2.0\"\r\nname = \"x\""},
      {"[package]\nname = \"x\"\nversion = '0.1.0'", "package", "[package]\nname = \"x\"\nversion = \"0.2.0\""},
      {"# top\n[package]\nname = \"x\"\n\tversion  =  \"0.1.0\"  \n\n[dependencies]\nserde = { version = \"1\" }\n",
       "package", "# top\n[package]\nname = \"x\"\n\tversion = \"0.2.0\"\n\n[dependencies]\nserde = { version = \"1\" }\n"},
      // A later header of the same name is searched as well.
      {"[package]\nname = \"x\"\n[lib]\nversion = \"9\"\n[package]\nversion = \"0.1.0\"\n", "package",
       "[package]\nname = \"x\"\n[lib]\nversion = \"9\"\n[package]\nversion = \"0.2.0\"\n"},
      // Workspace versions stay; the search goes on to a plain one.
      {"[package]\nversion = { workspace = true }\nversion = \"0.1.0\"\n", "package",
       "[package]\nversion = { workspace = true }\nversion = \"0.2.0\"\n"},
      {"[package]\nversion.workspace = true\n", "package", std::nullopt},
      // A comment after the value stays byte for byte, with the space before it.
      {"[package]\nversion = \"1.0\" # pinned\n", "package", "[package]\nversion = \"0.2.0\" # pinned\n"},
      {"[package]\nversion='1.0'\t#  \"pinned\" #2  \r\nname = \"x\"", "package",
       "[package]\nversion = \"0.2.0\"\t#  \"pinned\" #2  \r\nname = \"x\""},
      {"[package]\n  version = \"1.0\"#last", "package", "[package]\n  version = \"0.2.0\"#last"},
      {"[package]\nversion = \"1.0\" x # not TOML\n", "package", std::nullopt},
      {"[package]\nversion = # \"1.0\"\n", "package", std::nullopt},
      // A look-alike line inside a multi-line string is text; the real one changes.
      {"[package]\ndescription = \"\"\"\nversion = \"1.0.0\"\n\"\"\"\nversion = \"0.1.0\"\n", "package",
       "[package]\ndescription = \"\"\"\nversion = \"1.0.0\"\n\"\"\"\nversion = \"0.2.0\"\n"},
      {"[project]\nreadme = '''\r\n[project]\r\nversion = \"1\"\r\n'''\r\nversion = \"0.1.0\"\r\n", "project",
       "[project]\nreadme = '''\r\n[project]\r\nversion = \"1\"\r\n'''\r\nversion = \"0.2.0\"\r\n"},
      {"[package] # the crate\nversion = \"0.1.0\"\n", "package", "[package] # the crate\nversion = \"0.2.0\"\n"},
      {"[workspace.package]\nversion = \"0.1.0\"\n", "package", std::nullopt},
      {"version = \"0.1.0\"\n", "package", std::nullopt},
      {"[project]\nversion = \"0.1.0\"\n", "project", "[project]\nversion = \"0.2.0\"\n"},
      {"", "package", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_set_version(c.text, c.section, "0.2.0"), c.result) << c.text;
  // Only the first plain line changes.
  EXPECT_EQ(toml_set_version("[package]\nversion = \"1\"\nversion = \"2\"\n", "package", "3"),
            "[package]\nversion = \"3\"\nversion = \"2\"\n");
}

TEST(ManifestText, TomlHelpers) {
  EXPECT_EQ(toml_lines("a\r\nb\n\nc"), (std::vector<std::string_view>{"a", "b", "", "c"}));
  EXPECT_EQ(toml_lines("a\n"), (std::vector<std::string_view>{"a"}));
  EXPECT_TRUE(toml_lines("").empty());
  EXPECT_EQ(toml_section_name("[[bin]]"), "bin");
  EXPECT_EQ(toml_section_name("[ package ]"), "package");
  EXPECT_EQ(toml_key_value("name = 1", "name"), Opt(" 1"));
  EXPECT_EQ(toml_key_value("names = 1", "name"), std::nullopt);
}

TEST(ManifestText, JsonSetString) {
  using Path = std::vector<std::string>;
  struct Case {
    std::string text;
    Path path;
    std::optional<std::string> result;
  };
  const Path top = {"version"};
  const Path lock = {"packages", "", "version"};
  const Case cases[] = {
      {R"({"name":"x","version":"1.0.0","dependencies":{"version":"9"}})", top,
       R"({"name":"x","version":"1.1.0","dependencies":{"version":"9"}})"},
      // A nested "version" before the top-level one is not it.
      {"{\r\n  \"dependencies\": {\"version\": \"9\"},\r\n  \"version\": \"1.0.0\"\r\n}", top,
       "{\r\n  \"dependencies\": {\"version\": \"9\"},\r\n  \"version\": \"1.1.0\"\r\n}"},
      {R"({"version": 1})", top, std::nullopt},
      {R"({"a": ["version", "x"]})", top, std::nullopt},
      {R"({"a": {"version": "2"}})", top, std::nullopt},
      {R"(["version", {"version": "1"}])", top, std::nullopt},
      {R"({"na\"me": "version", "version": "1"})", top, R"({"na\"me": "version", "version": "1.1.0"})"},
      {R"({"name":"x","version":"1","packages":{"":{"name":"x","version":"1"},"node_modules/a":{"version":"1"}}})",
       lock,
       R"({"name":"x","version":"1","packages":{"":{"name":"x","version":"1.1.0"},"node_modules/a":{"version":"1"}}})"},
      {R"({"packages":{"node_modules/a":{"version":"1"}}})", lock, std::nullopt},
      {R"({"packages":[{"version":"1"}]})", lock, std::nullopt},
      {"{\"version\":\"1.0.0\"}", top, "{\"version\":\"1.1.0\"}"},
      {"", top, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_set_string(c.text, c.path, "1.1.0"), c.result) << c.text;
  // A new value with a quote or a backslash stays valid JSON.
  const auto edited = json_set_string(R"({"version":"1"})", top, "a\"b\\c");
  ASSERT_TRUE(edited);
  EXPECT_EQ(*edited, R"({"version":"a\"b\\c"})");
  EXPECT_EQ(json_parse(*edited)->at("version"), "a\"b\\c");
}

TEST(TemplateFill, PairsApplyInOrder) {
  struct Case {
    std::string text;
    std::vector<TemplatePair> pairs;
    std::string result;
  };
  const Case cases[] = {
      {"@@A@@-@@A@@ @@B@@", {{"A", "x"}, {"B", "y"}}, "x-x y"},
      // No pair: the placeholder stays; so do stray at-signs.
      {"@@A@@ @@C@@ @@ @A@", {{"A", "x"}}, "x @@C@@ @@ @A@"},
      // A value holding a later pair's placeholder is filled by it; one holding
      // an earlier pair's placeholder, or its own, is not.
      {"@@A@@", {{"A", "@@B@@"}, {"B", "y"}}, "y"},
      {"@@B@@", {{"A", "x"}, {"B", "@@A@@"}}, "@@A@@"},
      {"@@A@@", {{"A", "<@@A@@>"}}, "<@@A@@>"},
      // Values go in unchanged: no escaping for any file format.
      {"s = \"@@D@@\"", {{"D", "a \"b\" \\ ${c} \n"}}, "s = \"a \"b\" \\ ${c} \n\""},
      {"@@A@@@@A@@", {{"A", ""}}, ""},
      {"", {{"A", "x"}}, ""},
      {"@@A@@", {}, "@@A@@"},
      // Keys are compared exactly.
      {"@@a@@ @@A@@ @@AB@@", {{"A", "x"}}, "@@a@@ x @@AB@@"},
      // A line holding only an empty placeholder goes, line feed and all.
      {"a\n@@A@@\nb\n", {{"A", ""}}, "a\nb\n"},
      {"@@A@@\n@@A@@\nb", {{"A", ""}}, "b"},
      {"a\n@@A@@\n@@B@@\n", {{"A", ""}, {"B", "y"}}, "a\ny\n"},
      // Only a whole line: text beside it, indentation, a last line without a
      // line feed, or a value that is not empty keep the line.
      {"a\nx@@A@@\n  @@A@@\n@@A@@y\n@@A@@", {{"A", ""}}, "a\nx\n  \ny\n"},
      {"a\n@@A@@\nb", {{"A", "\n"}}, "a\n\n\nb"},
      // The rule reads the current text: a line that an earlier value made
      // into a lone placeholder goes too.
      {"x@@A@@\n", {{"A", "\n@@B@@\n"}, {"B", ""}}, "x\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(template_fill(c.text, c.pairs), c.result) << c.text;
  EXPECT_EQ(template_fill("@@NAME@@ - @@DESC@@", {{"NAME", "demo"}, {"DESC", "tool"}}), "demo - tool");
}

}  // namespace
}  // namespace kest
