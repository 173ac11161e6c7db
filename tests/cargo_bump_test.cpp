// The Rust crate registry's version bump (Cargo.toml and this package's
// Cargo.lock entry, byte for byte) and its trusted-publisher values.

#include <gtest/gtest.h>

#include "registry/cargo/cargo_registry.hpp"
#include "support/sandbox.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

// The tests hand cargo_registry() a project folder or plain strings and compare whole results, so
// one stray byte or a reordered entry fails. The bump tests put Cargo.toml, and where needed
// Cargo.lock, into a sandbox, ask for 0.4.0 and look at the returned texts or the error. The
// publishing test needs no folder. This text and kNewToml differ in the version digits alone.
const std::string kToml = "[package]\nname = \"demo\"\nversion = \"0.3.0\"\n";
const std::string kNewToml = "[package]\nname = \"demo\"\nversion = \"0.4.0\"\n";

// Name and version have to agree with kToml: the bump gets this object beside the folder, and the
// lock rows below are built around demo at 0.3.0.
Manifest manifest() {
  Manifest m;
  m.name = "demo";
  m.version = "0.3.0";
  m.publishable = true;
  return m;
}

TEST(CargoBump, LockFileEntry) {
  struct Case {
    const char* what;
    std::string lock;
    // Without a value the bump still succeeds, and its result holds Cargo.toml alone.
    std::optional<std::string> bumped;  // none: no Cargo.lock entry
  };
  // One CR LF is enough to turn every line end: in the mixed row even "# x\n" comes back as "#
  // x\r\n". The entry is found by its exact text, so name="demo" without spaces is passed over,
  // and the closing quote keeps demo from matching demo-extra. A lock at 0.2.0 does not hold the
  // old version 0.3.0 and yields no entry.
  const std::vector<Case> cases = {
      {"LF", "[[package]]\nname = \"demo\"\nversion = \"0.3.0\"\n",
       "[[package]]\nname = \"demo\"\nversion = \"0.4.0\"\n"},
      {"CRLF stays CRLF", "[[package]]\r\nname = \"demo\"\r\nversion = \"0.3.0\"\r\n",
       "[[package]]\r\nname = \"demo\"\r\nversion = \"0.4.0\"\r\n"},
      {"mixed becomes CRLF", "# x\n[[package]]\r\nname = \"demo\"\nversion = \"0.3.0\"\n",
       "# x\r\n[[package]]\r\nname = \"demo\"\r\nversion = \"0.4.0\"\r\n"},
      {"only the first block", "name = \"demo\"\nversion = \"0.3.0\"\n\nname = \"demo\"\nversion = \"0.3.0\"\n",
       "name = \"demo\"\nversion = \"0.4.0\"\n\nname = \"demo\"\nversion = \"0.3.0\"\n"},
      {"stale lock file", "[[package]]\nname = \"demo\"\nversion = \"0.2.0\"\n", std::nullopt},
      {"other spacing", "[[package]]\nname=\"demo\"\nversion = \"0.3.0\"\n", std::nullopt},
      {"another package's prefix", "[[package]]\nname = \"demo-extra\"\nversion = \"0.3.0\"\n", std::nullopt},
      {"not UTF-8", "name = \"demo\"\nversion = \"0.3.0\"\n\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new sandbox for each row, so no lock file of an earlier row can be picked up.
    test::Sandbox box;
    box.write_file("Cargo.toml", kToml);
    box.write_file("Cargo.lock", c.lock);
    auto files = cargo_registry().bump_version(box.root(), manifest(), "0.4.0");
    ASSERT_TRUE(files) << files.error().message;
    // Vectors compare by position: Cargo.toml has to come first, the lock second.
    std::vector<FileText> expected = {{"Cargo.toml", kNewToml}};
    if (c.bumped) expected.push_back({"Cargo.lock", *c.bumped});
    EXPECT_EQ(*files, expected);
    EXPECT_EQ(test::read_file(box.root() / "Cargo.lock"), c.lock);  // nothing written
  }
}

TEST(CargoBump, ManifestProblems) {
  test::Sandbox box;
  // No lock file: the manifest alone.
  box.write_file("Cargo.toml", kToml);
  auto alone = cargo_registry().bump_version(box.root(), manifest(), "0.4.0");
  ASSERT_TRUE(alone);
  EXPECT_EQ(*alone, (std::vector<FileText>{{"Cargo.toml", kNewToml}}));

  // The version is inherited here, so there is no quoted text to replace, although manifest()
  // still carries 0.3.0.
  box.write_file("Cargo.toml", "[package]\nname = \"demo\"\nversion.workspace = true\n");
  auto inherited = cargo_registry().bump_version(box.root(), manifest(), "0.4.0");
  ASSERT_FALSE(inherited);
  EXPECT_EQ(inherited.error().code, ErrorCode::E_PRECONDITION);
  EXPECT_EQ(inherited.error().message, "Cargo.toml has no plain `version = \"...\"` line in [package]");

  // The edit would take a line that is not the version the crate is read
  // with: refused, nothing returned.
  for (const char* text : {"[package]\nname = \"demo\"\n[package]\nversion = \"0.3.0\"\n",
                           "[package]\nname = \"demo\"\nversion = { workspace = true }\nversion = \"0.3.0\"\n"}) {
    // TOML allows neither a second [package] table nor a second version key, so replacing the
    // plain 0.3.0 line still leaves a file that does not read as 0.4.0.
    box.write_file("Cargo.toml", text);
    auto ambiguous = cargo_registry().bump_version(box.root(), manifest(), "0.4.0");
    ASSERT_FALSE(ambiguous) << text;
    EXPECT_EQ(ambiguous.error().code, ErrorCode::E_PRECONDITION);
    EXPECT_EQ(ambiguous.error().message, "the version line of Cargo.toml is ambiguous: after the edit the file would "
                                         "not read as version 0.4.0; set the version by hand");
  }

  // The loop left its last text behind; without the file the code is E_IO, not the E_PRECONDITION
  // of an unsuitable text.
  fs::remove(box.root() / "Cargo.toml");
  auto missing = cargo_registry().bump_version(box.root(), manifest(), "0.4.0");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::E_IO);
  EXPECT_FALSE(missing.error().details);
}

TEST(CargoBump, TrustedPublisherValues) {
  // Crate and repository names differ on purpose of the check: demo-crate may appear in the
  // address only, demo in the values only.
  const auto fresh = cargo_registry().trusted_publishing("demo-crate", "acme", "demo", "release.yml", false);
  EXPECT_EQ(fresh.settings_url, "https://crates.io/crates/demo-crate/settings");
  // The order of the pairs counts too, and the unused environment is spelled out as words instead
  // of an empty string.
  EXPECT_EQ(fresh.values, (std::vector<std::pair<std::string, std::string>>{{"Publisher", "GitHub"},
                                                                            {"Repository owner", "acme"},
                                                                            {"Repository name", "demo"},
                                                                            {"Workflow filename", "release.yml"},
                                                                            {"Environment name", "(leave empty)"}}));
  EXPECT_EQ(fresh.instructions,
            "Sign in to crates.io, open the crate's Settings page, choose \"Add\" under Trusted Publishing, enter the "
            "values exactly, then click Save.");
  EXPECT_TRUE(fresh.needs_existing_package);
  // The same page and values once the crate exists.
  const auto existing = cargo_registry().trusted_publishing("demo-crate", "acme", "demo", "release.yml", true);
  EXPECT_EQ(existing.settings_url, fresh.settings_url);
  EXPECT_EQ(existing.values, fresh.values);
  EXPECT_EQ(existing.instructions, fresh.instructions);
  // Still true with the last argument true, so the flag does not depend on whether the crate
  // exists.
  EXPECT_TRUE(existing.needs_existing_package);
}

}  // namespace
}  // namespace kest
