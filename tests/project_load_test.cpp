/*
 * Exercises manifest loading against real folders: a sandbox is filled with small manifest files,
 * the loader is pointed at one of its folders, and the result is checked as either a parsed
 * manifest or an error code with its message. The tests cover which registry's manifest is chosen,
 * which executable names are refused, and whether verification draws on the registry or the
 * repository. Cases that share a shape sit in tables, where an empty optional means that no choice
 * was given.
 */
#include "project/project.hpp"

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

TEST(ProjectLoad, RegistryChoiceAndMissingManifests) {
  test::Sandbox box;
  box.write_file("both/package.json", R"({"name":"pkg","version":"1.0.0"})");
  box.write_file("both/Cargo.toml", "[package]\nname = \"krate\"\nversion = \"0.2.0\"\n");
  box.write_file("py/pyproject.toml", "[project]\nname = \"pyp\"\nversion = \"3.0.0\"\n");
  fs::create_directories(box.root() / "empty");
  // A directory that bears the manifest's name: a check for mere existence would accept it, yet
  // the load must report the manifest as missing.
  fs::create_directories(box.root() / "folder-manifest" / "Cargo.toml");

  auto both = project_load(std::nullopt, box.root() / "both");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->manifest.name, "krate");  // the Rust registry first
  auto npm = project_load(std::string("npm"), box.root() / "both");
  ASSERT_TRUE(npm);
  EXPECT_EQ(npm->manifest.name, "pkg");

  struct Missing {
    std::optional<std::string> keyword;
    std::string folder;
    std::string file;
  };
  // With a keyword the error names that registry's file, even though `py` holds another manifest;
  // without one, and with nothing found, it names Cargo.toml.
  const Missing missing[] = {
      {"npm", "py", "package.json"},
      {std::nullopt, "empty", "Cargo.toml"},
      {std::nullopt, "folder-manifest", "Cargo.toml"},
  };
  for (const auto& m : missing) {
    auto got = project_load(m.keyword, box.root() / m.folder);
    ASSERT_FALSE(got) << m.folder;
    EXPECT_EQ(got.error().code, ErrorCode::E_NOT_FOUND);
    EXPECT_EQ(got.error().message,
              "no " + m.file + " in " + (box.root() / m.folder).string() + "; run `kest scaffold` first");
  }
  // The folder holds two valid manifests, so the failure can only come from the keyword, and it is
  // an input error rather than "not found".
  auto unknown = project_load(std::string("maven"), box.root() / "both");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, ErrorCode::E_INPUT);
}

TEST(ProjectLoad, ExecutableNamesMustBePlainFileNames) {
  test::Sandbox box;
  // The third name passes through two layers of escaping: the C++ literal yields two backslashes,
  // which JSON reads as one, so the loader sees `a\b`.
  for (const std::string bin : {"../../escape", "/usr/bin/x", "a\\\\b", ".."}) {
    box.write_file("p/package.json", R"({"name":"pkg","version":"1.0.0","bin":{")" + bin + R"(":"x.js"}})");
    auto got = project_load(std::nullopt, box.root() / "p");
    ASSERT_FALSE(got) << bin;
    EXPECT_EQ(got.error().code, ErrorCode::E_PRECONDITION);
    EXPECT_TRUE(got.error().message.starts_with("the manifest names the executable `")) << got.error().message;
  }
  // The same file with a plain name loads, which shows that the name alone caused the refusals
  // above.
  box.write_file("p/package.json", R"({"name":"pkg","version":"1.0.0","bin":{"my-tool":"x.js"}})");
  auto ok = project_load(std::nullopt, box.root() / "p");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->manifest.bin, "my-tool");
}

TEST(ProjectLoad, VerifySource) {
  test::Sandbox box;
  box.write_file("pub/package.json", R"({"name":"pkg","version":"1.0.0"})");
  box.write_file("repo-only/package.json", R"({"name":"pkg","version":"1.0.0","private":true})");
  struct Case {
    std::string folder;
    std::optional<VerifySource> from;
    std::optional<std::string> version;
    // When `from` is empty the manifest decides: `pub` gives Registry, while `repo-only`, marked
    // private, gives Repo. An explicit version replaces the manifest's, so 9.9.9 wins over 1.0.0.
    std::optional<VerifySource> source;  // none: refused
    std::string expected_version;
  };
  const Case cases[] = {
      {"pub", std::nullopt, std::nullopt, VerifySource::Registry, "1.0.0"},
      {"pub", VerifySource::Repo, std::string("9.9.9"), VerifySource::Repo, "9.9.9"},
      {"repo-only", std::nullopt, std::nullopt, VerifySource::Repo, "1.0.0"},
      {"repo-only", VerifySource::Repo, std::nullopt, VerifySource::Repo, "1.0.0"},
      {"repo-only", VerifySource::Registry, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Verify args;
    args.from = c.from;
    args.version = c.version;
    auto got = project_verify_source(args, box.root() / c.folder);
    if (!c.source) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().code, ErrorCode::E_PRECONDITION);
      EXPECT_EQ(got.error().message, "the manifest blocks publishing; use --from repo");
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->source, *c.source);
    EXPECT_EQ(got->version, c.expected_version);
  }
}

}  // namespace
}  // namespace kest
