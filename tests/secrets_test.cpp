#include "secrets/secrets.hpp"

#include <sys/stat.h>

#include <random>

#include <gtest/gtest.h>

#include "redact/redact.hpp"
#include "support/sandbox.hpp"
#include "support/text_lines.hpp"
#include "support/tokens.hpp"
#include "util/utf8.hpp"

namespace kest {

void PrintTo(const Finding& f, std::ostream* os) { *os << "{" << f.file << ", " << f.line << ", " << f.kind << "}"; }

namespace {

namespace fs = std::filesystem;
using test::fake_token;

// Secret-shaped pieces are put together at run time, so that this file holds
// none of them as a literal.
const std::string kPassword = std::string("pass") + "word";
const std::string kMarker = std::string("kest:allow") + "-secret";
std::string key_header() { return std::string("-----BEGIN") + " RSA PRIVATE" + " KEY-----"; }
std::string key_footer() { return std::string("-----END") + " RSA PRIVATE" + " KEY-----"; }
// Twelve characters, lower case, upper case and digits.
std::string strong_value() { return std::string("Zq8") + "Lm4Rt7Wx2"; }

std::vector<Finding> scan(std::string_view text, const std::string& file = "f.txt") {
  FindingList out;
  secrets_scan_text(text, file, out);
  return out.kept();
}

// The scan as the rules read, one decoded line at a time: what the whole-text
// search must equal.
std::vector<Finding> reference_scan(std::string_view raw, const std::string& file) {
  std::vector<Finding> out;
  const std::string text = utf8_lossy(raw);
  std::uint64_t number = 0;
  std::uint64_t allowed_through = 0;  // the end line of a key block marked on the line before it
  std::string_view before;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    ++number;
    const std::size_t line_at = start;
    start = end + 1;
    const bool before_marked = number > 1 && before.find("kest:allow-secret") != std::string_view::npos;
    before = line;
    if (number <= allowed_through) continue;
    if (line.find("kest:allow-secret") != std::string_view::npos) continue;
    const auto spans = redact_find_spans(line);
    const auto key = std::find_if(spans.begin(), spans.end(),
                                  [](const SecretSpan& s) { return s.kind == "private_key"; });
    if (key != spans.end() && before_marked) {
      const std::size_t block_end = redact_private_key_block_end(text, line_at + key->start);
      allowed_through = block_end == std::string::npos
                            ? number
                            : 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + block_end, '\n'));
      continue;
    }
    std::vector<std::string> kinds;
    for (const auto& span : spans) kinds.emplace_back(span.kind);
    if (kinds.empty()) {
      if (auto kind = secrets_generic_assignment(line)) kinds.emplace_back(*kind);
    }
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    for (const auto& kind : kinds) out.push_back(Finding{file, number, kind});
  }
  return out;
}

TEST(Secrets, SensitiveFileNames) {
  const std::pair<const char*, const char*> cases[] = {
      {".env", "env_file"},
      {"config/.env", "env_file"},
      {".env.local", "env_file"},
      {".ENV", "env_file"},
      {"a/.Env.Production", "env_file"},
      {".env.p12", "env_file"},  // the first rule wins
      {".env.example", nullptr},
      {".env.EXAMPLE", nullptr},
      {".env.sample", nullptr},
      {".env.dist", nullptr},
      {".env.template", nullptr},
      {".env.example.local", "env_file"},
      {".envrc", nullptr},
      {"prod.env", nullptr},
      {"id_rsa", "ssh_private_key_file"},
      {"home/ID_RSA", "ssh_private_key_file"},
      {"id_ed25519", "ssh_private_key_file"},
      {"id_rsa.pub", nullptr},
      {"certs/server.p12", "key_store_file"},
      {"a.PFX", "key_store_file"},
      {"release.keystore", "key_store_file"},
      {"x.jks", "key_store_file"},
      {".netrc", "credentials_file"},
      {"_netrc", "credentials_file"},
      {".pypirc", "credentials_file"},
      {".cargo/credentials.toml", "credentials_file"},
      {".git-credentials", "credentials_file"},
      {"credentials", nullptr},
      {"src/.env/main.rs", nullptr},  // only the last component counts
      {"", nullptr},
  };
  for (const auto& [path, kind] : cases) {
    const auto want = kind ? std::optional<std::string_view>(kind) : std::nullopt;
    EXPECT_EQ(secrets_sensitive_file_kind(path), want) << path;
  }
}

// A listed path is judged as a line of text holding it: the secret store
// its last component names, then each token in a folder's name or the
// file's, all with line 0.
TEST(Secrets, NameFindings) {
  const auto gh = test::fake_github_token();
  const auto npm = fake_token("npm_", 36);
  struct Case {
    std::string path;
    std::vector<std::string> kinds;
  };
  const Case cases[] = {
      {"notes-" + gh + ".txt", {"github_token"}},
      {"d-" + npm + "/a.js", {"npm_token"}},
      {"a/" + gh + "/" + gh + "-" + npm + ".txt", {"github_token", "npm_token"}},  // neighbours of one kind: one
      {".env." + gh, {"env_file", "github_token"}},
      {"config/.env", {"env_file"}},
      {"keys/" + key_header() + ".txt", {"private_key"}},
      {"keys/" + fake_token("AKIA", 16, "QZ7") + ".txt", {"aws_access_key_id"}},
      {"h/BeArEr " + fake_token("", 24, "aB3.x") + ".txt", {"bearer_token"}},  // the scheme word in any case
      {"src/main.rs", {}},
      {"notes" + gh + ".txt", {}},  // glued to a word, as on a line
      {"notes-" + gh.substr(0, 20) + ".txt", {}},
      {"kest:allow-secret/" + gh, {"github_token"}},  // a name marks nothing
  };
  for (const auto& c : cases) {
    FindingList found;
    secrets_name_findings(c.path, found);
    std::vector<Finding> want;
    for (const auto& kind : c.kinds) want.push_back(Finding{c.path, 0, kind});
    EXPECT_EQ(found.kept(), want) << c.path;
  }
}

TEST(Secrets, TokensAllowMarkerAndAdjacency) {
  const auto gh = test::fake_github_token();
  const auto npm = fake_token("npm_", 36);
  const std::string text = "first line\n"
                           "token = " + gh + "\n"
                           "token = " + gh + " # " + kMarker + "\n"
                           + gh + " " + gh + "\n"
                           + gh + " " + npm + " " + gh + "\n"
                           "x\r\n"
                           + key_header() + "\r\n"
                           "body\n"
                           + key_header();
  const std::vector<Finding> expected = {
      {"f.txt", 2, "github_token"},  {"f.txt", 4, "github_token"}, {"f.txt", 5, "github_token"},
      {"f.txt", 5, "npm_token"},     {"f.txt", 5, "github_token"}, {"f.txt", 7, "private_key"},
      {"f.txt", 9, "private_key"},
  };
  EXPECT_EQ(scan(text), expected);
  // The marker is compared in exact case and anywhere on the line.
  EXPECT_EQ(scan(gh + " KEST:ALLOW-SECRET").size(), 1u);
  EXPECT_TRUE(scan("//" + kMarker + "\t" + gh).empty());
}

// A key a project keeps on purpose (a test fixture) is marked on the line
// before its begin line, where the marker leaves the key readable; the mark
// holds through the block's end line and no further.
TEST(Secrets, AMarkerAboveAKeyBlockAllowsTheBlock) {
  const auto gh = test::fake_github_token();
  const std::string text = "# " + kMarker + "\n"      // 1
                           + key_header() + "\n"      // 2
                           + "MIIB" + gh + "\n"       // 3: inside the marked block
                           + key_footer() + "\n"      // 4
                           + gh + "\n"                // 5: after it
                           + "# " + kMarker + "\n"    // 6
                           + "\n"                     // 7
                           + key_header() + "\n"      // 8: the marker is not on the line before
                           + key_footer() + "\n"      // 9
                           + kMarker + "\n"           // 10
                           + gh + "\n"                // 11: not a key block
                           + "; " + kMarker + "\r\n"  // 12
                           + key_header() + "\r\n"    // 13: no end line follows
                           + gh + "\n";               // 14
  const std::vector<Finding> expected = {{"f.txt", 5, "github_token"},
                                         {"f.txt", 8, "private_key"},
                                         {"f.txt", 11, "github_token"},
                                         {"f.txt", 14, "github_token"}};
  EXPECT_EQ(scan(text), expected);
  EXPECT_EQ(scan(text), reference_scan(text, "f.txt"));
}

TEST(Secrets, NpmrcCredentialLines) {
  const std::string value = std::string("s3cr") + "etValue9";
  struct Case {
    std::string line;
    bool found;
  };
  const Case cases[] = {
      {"_authToken=" + value, true},
      {"//npm.example.test/:_authToken=" + value, true},
      {"  //localhost:4873/:_authToken = " + value + "  ", true},
      {"_AUTHTOKEN=" + value, true},
      {"//npm.example.test/:_auth=" + value, true},
      {"_password=" + value, true},
      {"_authToken=\"" + value + "\"", true},
      {"_authToken=${NPM_TOKEN}" + value, true},  // a literal part besides the reference
      {"_authToken=${NPM_TOKEN}", false},
      {"//npm.example.test/:_authToken=\"${NPM_TOKEN}\"", false},
      {"_auth=${NPM_USER}${NPM_PASS}", false},
      {"; _authToken=" + value, false},
      {"  # //npm.example.test/:_authToken=" + value, false},
      {"_authToken=", false},
      {"_authToken=   ", false},
      {"_authToken", false},
      {"registry=https://npm.example.test/", false},
      {"//npm.example.test/:username=" + value, false},
      {"_authTokenFile=" + value, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(secrets_npmrc_credential(c.line).has_value(), c.found) << c.line;
    const std::vector<Finding> want = c.found ? std::vector<Finding>{{"web/.npmrc", 1, "npmrc_credential"}}
                                              : std::vector<Finding>{};
    EXPECT_EQ(scan(c.line + "\n", "web/.npmrc"), want) << c.line;
  }
  // Only in an .npmrc; a token there is found as the token it is, once.
  EXPECT_TRUE(scan("_authToken=" + value + "\n", "npmrc.txt").empty());
  EXPECT_EQ(scan("x\n_authToken=" + value + "\n", ".NPMRC"), (std::vector<Finding>{{".NPMRC", 2, "npmrc_credential"}}));
  const auto npm = fake_token("npm_", 36);
  EXPECT_EQ(scan("//npm.example.test/:_authToken=" + npm + "\n", ".npmrc"),
            (std::vector<Finding>{{".npmrc", 1, "npm_token"}}));
  EXPECT_TRUE(scan("_authToken=" + value + " # " + kMarker + "\n", ".npmrc").empty());
}

TEST(Secrets, GenericAssignmentRule) {
  const std::string v = strong_value();
  const std::string p = kPassword;
  struct Case {
    std::string line;
    bool found;
  };
  const Case cases[] = {
      {p + " = \"" + v + "\"", true},
      {p + "='" + v + "'", true},
      {"DB_" + ascii_upper(p) + ":\t\"" + v + "\"", true},
      {"\"client_secret\": \"" + v + "\",", true},  // through the colon after the key
      {"my_tokenizer = \"" + v + "\"", true},        // keywords match inside words
      {"api-key=\"" + v + "\"", true},
      {"x = 1; " + p + " = \"" + v + "\"", true},
      {p + " = \u00a0\"" + v + "\"", true},  // white space outside ASCII
      {p + " = \"" + v + "\u00e9\"", true},  // a letter outside ASCII is a symbol
      {p + " = \"" + v.substr(0, 11) + "\"", false},
      {p + " = " + v, false},
      {p + " = \"" + v.substr(0, 6) + " " + v.substr(6) + "\"", false},
      {p + " = \"" + v + "\u3000\"", false},  // Unicode white space inside
      {p + " = \"abcdef123456\"", false},     // two classes
      {p + " = \"" + v + "Example\"", false},
      {p + " = \"" + v + "EXAMPLE\"", false},
      {p + " = \"${" + v + "}\"", false},
      {p + " = \"" + v + "'", false},  // no closing quote of the same kind
      {p + " \"" + v + "\"", false},   // no ":" or "="
      {p + " = x \"" + v + "\"", false},
      {p + " == \"" + v + "\"", false},  // the first "=" is followed by another
      {p + " := \"" + v + "\"", false},
      {p + " != \"" + v + "\"", true},
      {"name = \"" + v + "\"", false},
      // The first keyword decides where the value is looked for.
      {"token_len = 3; " + p + " = \"" + v + "\"", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(secrets_generic_assignment(c.line).has_value(), c.found) << c.line;
    EXPECT_EQ(scan(c.line) == reference_scan(c.line, "f.txt"), true) << c.line;
    EXPECT_EQ(scan(c.line).size(), c.found ? 1u : 0u) << c.line;
  }
  // A line with a token reports only the token.
  const auto gh = test::fake_github_token();
  const auto found = scan(p + " = \"" + v + "\" " + gh);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].kind, "github_token");
}

TEST(Secrets, ClassTests) {
  EXPECT_TRUE(secrets_has_lower("aB"));
  EXPECT_FALSE(secrets_has_lower("AB1_"));
  EXPECT_TRUE(secrets_has_upper("aB"));
  EXPECT_FALSE(secrets_has_upper("ab\u00c9"));
  EXPECT_TRUE(secrets_has_digit("a1"));
  EXPECT_FALSE(secrets_has_digit("abc"));
  EXPECT_TRUE(secrets_has_symbol("ab-"));
  EXPECT_TRUE(secrets_has_symbol("ab\u00e9"));
  EXPECT_FALSE(secrets_has_symbol("aB1"));
}

// The whole-text search against the one-line-at-a-time reading of the rules,
// over texts assembled at random from the pieces that matter.
TEST(Secrets, WholeTextSearchEqualsLineByLine) {
  const auto gh = test::fake_github_token();
  const std::vector<std::string> pieces = {
      gh, fake_token("npm_", 36), key_header(), key_footer(), std::string("-----BEGIN") + " ", kMarker, kPassword,
      "token", "secret", "=", ":", " ", "\t", "\"", "'", strong_value(), "example", "\n", "\r\n", "\r", "x", "\xff",
      "\xe2\x82", "\u00a0", "\u3000", "\xc3\xa9", "A", "#", kPassword + " = \"" + strong_value() + "\"",
      "api_key: '" + strong_value() + "'", "=\"" + strong_value(), "\"\n", "==", ":=", "!=",
      "# " + kMarker + "\n" + key_header() + "\n",
  };
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // A few long texts too: thousands of quotes and spans in one pass.
    const int n = static_cast<int>(round % 300 == 0 ? 4000 + rng() % 4000 : rng() % 40);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    const auto got = scan(text);
    const auto want = reference_scan(text, "f.txt");
    ASSERT_TRUE(got == want) << "round " << round << ": " << testing::PrintToString(text);
  }
  // Quotes far more often than token starts, as in a large JSON file.
  std::string json;
  for (int i = 0; i < 3000; ++i) {
    const std::string key = i % 3 ? "name" + std::to_string(i) : kPassword;
    json += "  \"" + key + "\": \"" + (i % 3 ? "value" : strong_value()) + "\",\n";
  }
  const auto want = reference_scan(json, "f.txt");
  EXPECT_EQ(want.size(), 1000u);
  EXPECT_TRUE(scan(json) == want);
}

TEST(Secrets, LineNumbersSurviveInvalidUtf8AndCarriageReturns) {
  const auto gh = test::fake_github_token();
  const std::string text = "\xff\xfe\n\r\n\xe2\x82\n" + gh + "\r\n";
  const std::vector<Finding> expected = {{"f.txt", 4, "github_token"}};
  EXPECT_EQ(scan(text), expected);
}

class SecretsFiles : public ::testing::Test {
 protected:
  test::Sandbox box;
  fs::path root() const { return box.root() / "proj"; }
  void write(const std::string& rel, std::string_view content) const { box.write_file(fs::path("proj") / rel, content); }
};

TEST_F(SecretsFiles, ReportInListOrder) {
  const auto gh = test::fake_github_token();
  write("config/.env", "A=1\nTOKEN=" + gh + "\n");
  write("src/main.rs", "fn main() {}\n");
  write("b.txt", gh);
  const auto report = secrets_scan(root(), {"src/main.rs", "config/.env", "b.txt"});
  const std::vector<Finding> expected = {
      {"config/.env", 0, "env_file"}, {"config/.env", 2, "github_token"}, {"b.txt", 1, "github_token"}};
  EXPECT_EQ(report.findings.kept(), expected);
  EXPECT_TRUE(report.skipped.empty());
  EXPECT_EQ(report.files_scanned, 3u);
  EXPECT_EQ(
      json_dump_compact(secrets_findings_to_json(report.findings.kept())),
      R"([{"file":"config/.env","kind":"env_file","line":0},)"
      R"({"file":"config/.env","kind":"github_token","line":2},{"file":"b.txt","kind":"github_token","line":1}])");

  const auto empty = secrets_scan(root(), {});
  EXPECT_TRUE(empty.findings.empty() && empty.skipped.empty());
  EXPECT_EQ(empty.files_scanned, 0u);
  EXPECT_EQ(secrets_findings_to_json({}), Json::array());
}

// A name is judged whatever becomes of the file: scanned, binary, too
// large or unreadable; before the findings of its text.
TEST_F(SecretsFiles, NamesAreJudgedBeforeTheText) {
  const auto gh = test::fake_github_token();
  const auto npm = fake_token("npm_", 36);
  const std::string clean = "notes-" + gh + ".txt";
  const std::string folder = "d-" + npm + "/a.js";
  const std::string binary = "blob-" + gh + ".bin";
  write(clean, "nothing here\n");
  write(folder, "x = 1;\n" + gh + "\n");
  write(binary, std::string("\0", 1) + gh);
  for (const bool listed : {false, true}) {
    const std::vector<std::string> paths = {clean, folder, binary, "gone-" + gh + ".txt"};
    const auto report = listed ? secrets_scan_listed(root(), paths) : secrets_scan(root(), paths);
    std::vector<Finding> expected = {{clean, 0, "github_token"},
                                     {folder, 0, "npm_token"},
                                     {folder, 2, "github_token"},
                                     {binary, 0, "github_token"}};
    if (!listed) expected.push_back({"gone-" + gh + ".txt", 0, "github_token"});
    EXPECT_EQ(report.findings.kept(), expected) << listed;
    EXPECT_EQ(report.files_scanned, 2u);
  }
}

TEST_F(SecretsFiles, SizeAndBinaryBoundaries) {
  const auto gh = test::fake_github_token();
  std::string exact(kSecretsMaxFileBytes, 'a');
  exact.replace(0, gh.size(), gh);
  exact[gh.size()] = '\n';
  write("exact.txt", exact);
  write("over.txt", exact + "b");
  std::string nul_in(9000, 'a');
  nul_in[8191] = '\0';
  std::string nul_after = nul_in;
  nul_after[8191] = 'a';
  nul_after[8192] = '\0';
  nul_after.replace(0, gh.size(), gh);
  nul_after[gh.size()] = '\n';
  write("nul_in.bin", nul_in);
  write("nul_after.txt", nul_after);
  write("empty.txt", "");
  const auto report = secrets_scan(root(), {"exact.txt", "over.txt", "nul_in.bin", "nul_after.txt", "empty.txt"});
  const std::vector<Finding> expected = {{"exact.txt", 1, "github_token"}, {"nul_after.txt", 1, "github_token"}};
  EXPECT_EQ(report.findings.kept(), expected);
  EXPECT_EQ(json_dump_compact(report.skipped),
            R"([{"file":"over.txt","reason":"larger than 2 MiB"},{"file":"nul_in.bin","reason":"binary"}])");
  EXPECT_EQ(report.files_scanned, 3u);
}

// What Windows PowerShell 5's `>` writes: UTF-16 after a byte-order mark,
// scanned as its text, with the lines of the file.
TEST_F(SecretsFiles, Utf16WithAByteOrderMarkIsReadAsText) {
  const auto gh = test::fake_github_token();
  const std::string text = "caf\xC3\xA9\r\nTOKEN=" + gh + "\r\n";
  write("le.txt", test::utf16_with_bom(text, true));
  write("be.txt", test::utf16_with_bom(text, false));
  // Without a mark the NULs still make it binary; a mark before binary data
  // (NULs once decoded) does not make it text.
  write("nomark.txt", test::utf16_with_bom(text, true).substr(2));
  write("marked.bin", std::string("\xFF\xFE\0\0\0\0", 6) + gh);
  const auto report = secrets_scan(root(), {"le.txt", "be.txt", "nomark.txt", "marked.bin"});
  const std::vector<Finding> expected = {{"le.txt", 2, "github_token"}, {"be.txt", 2, "github_token"}};
  EXPECT_EQ(report.findings.kept(), expected);
  EXPECT_EQ(json_dump_compact(report.skipped),
            R"([{"file":"nomark.txt","reason":"binary"},{"file":"marked.bin","reason":"binary"}])");

}

TEST_F(SecretsFiles, OnlyReadableRegularFilesAreRead) {
  const auto gh = test::fake_github_token();
  write("real.txt", gh);
  fs::create_directories(root() / "dir");
  fs::create_symlink(root() / "real.txt", root() / "link.txt");
  fs::create_symlink(root() / "missing.txt", root() / "dangling.txt");
  // A FIFO without a writer would block a plain read for ever.
  ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);
  fs::create_symlink(root() / "pipe", root() / "pipe-link");
  const auto report =
      secrets_scan(root(), {"dangling.txt", "pipe", "pipe-link", "dir", "link.txt", "gone.txt", ".env"});
  const std::vector<Finding> expected = {{"link.txt", 1, "github_token"}, {".env", 0, "env_file"}};
  EXPECT_EQ(report.findings.kept(), expected);
  EXPECT_EQ(json_dump_compact(report.skipped),
            R"([{"file":"dangling.txt","reason":"unreadable"},{"file":"pipe","reason":"not a regular file"},)"
            R"({"file":"pipe-link","reason":"not a regular file"},{"file":"dir","reason":"not a regular file"},)"
            R"({"file":"gone.txt","reason":"unreadable"},{"file":".env","reason":"unreadable"}])");
  EXPECT_EQ(report.files_scanned, 1u);

  // From a listing taken before: what is gone or a folder was never there;
  // what cannot be read still is reported.
  const auto listed = secrets_scan_listed(root(), {"dangling.txt", "pipe", "dir", "link.txt", "gone.txt", ".env"});
  EXPECT_EQ(listed.findings.kept(), (std::vector<Finding>{{"link.txt", 1, "github_token"}}));
  EXPECT_EQ(json_dump_compact(listed.skipped), R"([{"file":"pipe","reason":"not a regular file"}])");
  EXPECT_EQ(listed.files_scanned, 1u);
}

// Files are read and scanned on one thread or several: the report is the one
// a single pass in list order gives, also when each file's findings differ.
TEST_F(SecretsFiles, ManyFilesReportInListOrder) {
  const auto gh = test::fake_github_token();
  std::vector<std::string> paths;
  ScanReport expected;
  for (int i = 0; i < 300; ++i) {
    const std::string rel = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + (i % 50 == 3 ? "/.env" : ".txt");
    paths.push_back(rel);
    if (i % 50 == 3) expected.findings.push_back(Finding{rel, 0, "env_file"});
    if (i % 41 == 5) {
      expected.skipped.push_back(Json{{"file", rel}, {"reason", "unreadable"}});
      continue;  // never written
    }
    if (i % 37 == 2) {
      write(rel, std::string("x\0y", 3));
      expected.skipped.push_back(Json{{"file", rel}, {"reason", "binary"}});
      continue;
    }
    std::string content;
    for (int line = 1; line <= i % 5; ++line) {
      content += line % 2 ? "t = " + gh + "\n" : "plain\n";
      if (line % 2) expected.findings.push_back(Finding{rel, static_cast<std::uint64_t>(line), "github_token"});
    }
    write(rel, content);
    ++expected.files_scanned;
  }
  for (const ParallelPace& pace : {ParallelPace{}, kParallelEager}) {
    const auto report = secrets_scan(root(), paths, pace);
    EXPECT_EQ(report.findings.kept(), expected.findings.kept());
    EXPECT_EQ(Json(report.skipped), Json(expected.skipped));
    EXPECT_EQ(report.files_scanned, expected.files_scanned);
  }
}

// Past the number of findings a scan keeps, the rest are counted only: the
// first ones in list order are kept whichever thread scanned them.
TEST_F(SecretsFiles, AFloodOfFindingsKeepsTheFirstAndCountsAll) {
  std::vector<std::string> paths;
  FindingList expected;
  for (int i = 0; i < 60; ++i) {
    const std::string rel = "f" + std::to_string(i) + (i % 9 == 4 ? "/.env" : ".txt");
    paths.push_back(rel);
    if (i % 9 == 4) expected.push_back(Finding{rel, 0, "env_file"});
    // Sizes that vary, so that the threads finish out of order.
    std::string content;
    const int lines = (i * 37) % 90;
    for (int line = 1; line <= lines; ++line) {
      content += key_header() + "\n";
      expected.push_back(Finding{rel, static_cast<std::uint64_t>(line), "private_key"});
    }
    write(rel, content);
  }
  ASSERT_GT(expected.total(), kSecretsFindingsKept);
  for (const ParallelPace& pace : {ParallelPace{}, kParallelEager}) {
    const auto report = secrets_scan(root(), paths, pace);
    EXPECT_EQ(report.findings.kept(), expected.kept());
    EXPECT_EQ(report.findings.total(), expected.total());
    EXPECT_EQ(report.files_scanned, 60u);
  }

  // One text alone, and the details an error shows.
  FindingList one;
  std::string text;
  for (int line = 0; line < 1500; ++line) text += key_header() + "\n";
  secrets_scan_text(text, "keys.txt", one);
  EXPECT_EQ(one.kept().size(), kSecretsFindingsKept);
  EXPECT_EQ(one.kept().back(), (Finding{"keys.txt", 1000, "private_key"}));
  EXPECT_EQ(one.total(), 1500u);
  Json details = Json::object();
  secrets_findings_into(details, one);
  EXPECT_EQ(details["findings"].size(), kSecretsFindingsKept);
  EXPECT_EQ(details["findings_total"], 1500);
  EXPECT_EQ(details["findings_note"], "the list is cut: it holds the first 1000 of 1500 findings");
  FindingList few;
  secrets_scan_text(key_header(), "k.txt", few);
  Json plain = Json::object();
  secrets_findings_into(plain, few);
  EXPECT_EQ(plain, (Json{{"findings", Json::array({{{"file", "k.txt"}, {"kind", "private_key"}, {"line", 1}}})}}));
}

}  // namespace
}  // namespace kest
