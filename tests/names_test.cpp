/*
 * Checks how names are derived for a scaffold: a folder's path gives the project name, a registry
 * turns that into a package name, and a package name gives a repository name. The JSON form of the
 * publish target is pinned as well. Each test feeds fixed input to free functions and creates no
 * files.
 */
#include "steps/scaffold/names.hpp"

#include <gtest/gtest.h>

#include "platform/path_text.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

TEST(FolderName, LastComponentOrProject) {
  // A trailing slash is ignored, and a path that ends in nothing, `.` or `..` falls back to
  // "project". A byte that is not valid UTF-8 becomes U+FFFD instead of failing.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/me/demo", "demo"},
      {"/home/me/demo/", "demo"},
      {"/home/me/demo//", "demo"},
      {"demo", "demo"},
      {"/home/me/My Tool (v2)", "My Tool (v2)"},
      {"/home/me/d\xc3\xa9mo", "d\xc3\xa9mo"},
      {"/home/me/ab\xff" "c", "ab\xef\xbf\xbd" "c"},
      {"/home/me/\xc3", "\xef\xbf\xbd"},
      {"/", "project"},
      {"//", "project"},
      {"", "project"},
      {".", "project"},
      {"./", "project"},
      {"/home/me/.", "project"},
      {"/home/me/..", "project"},
      {"..", "project"},
      {"/home/me/.hidden", ".hidden"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(folder_name(path_from_utf8(path)), want) << path;
}

TEST(DefaultPackageName, IsTheRegistrySuggestionForTheFolderName) {
  const fs::path folder = "/home/me/My Project! (draft)/";
  // The same folder goes through each registry, since their name rules differ; whatever is
  // suggested must pass that registry's own validation.
  for (const char* keyword : {"npm", "pypi", "crates.io"}) {
    SCOPED_TRACE(keyword);
    auto registry = registry_select(keyword, folder);
    ASSERT_TRUE(registry) << registry.error().message;
    const auto name = default_package_name(**registry, folder);
    EXPECT_EQ(name, (*registry)->suggest_name("My Project! (draft)"));
    EXPECT_FALSE(name.empty());
    EXPECT_EQ((*registry)->validate_name(name), std::nullopt) << name;
    EXPECT_EQ(default_package_name(**registry, "/"), (*registry)->suggest_name("project"));
  }
}

TEST(RepoNameForPackage, ScopeIsDropped) {
  // Both the `@` and the slash are needed before anything is dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"@acme/tool", "tool"}, {"tool", "tool"}, {"my_crate", "my_crate"}, {"@acme", "@acme"}, {"a/b", "a/b"}};
  for (const auto& [package, repo] : cases) EXPECT_EQ(repo_name_for_package(package), repo) << package;
}

TEST(TargetToJson, NamesEachTarget) {
  EXPECT_EQ(target_to_json(Target::Repo), Json("repo"));
  EXPECT_EQ(target_to_json(Target::Package), Json("package"));
  EXPECT_EQ(target_to_json(Target::Both), Json("both"));
}

}  // namespace
}  // namespace kest
