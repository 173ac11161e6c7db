// Every file a new project gets, for each registry, compared byte for byte
// with the golden files under tests/fixtures/templates/ (made once by the
// scaffold step, workflows included); and, for every setting the generators
// branch on, no placeholder left in any generated file.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "registry/cargo/cargo_registry.hpp"
#include "registry/npm/npm_registry.hpp"
#include "registry/pypi/pypi_registry.hpp"
#include "settings.hpp"
#include "text/template_fill.hpp"
#include "steps/scaffold/scaffold_plan.hpp"
#include "support/sandbox.hpp"
#include "support/template_files.hpp"
#include "workflows/workflow_files.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

// A golden file's path: a leading "." of a path part is stored as "_", so
// that the fixtures' own .gitignore and .gitattributes do not act on the
// repository.
std::string stored_path(std::string_view path) {
  std::string out(path);
  for (std::size_t at = 0; at != std::string::npos; at = out.find('/', at)) {
    if (at > 0) ++at;
    if (at < out.size() && out[at] == '.') out[at] = '_';
  }
  return out;
}

// The golden files hold the npm registry's address as @@REGISTRY@@: it is
// the build's own (taken from npm's default when CMake runs), never written
// in the repository.
std::map<std::string, std::string> golden_files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    files[entry.path().lexically_relative(dir).generic_string()] =
        template_fill(test::read_file(entry.path()), {{"REGISTRY", settings::npm_registry_base}});
  }
  return files;
}

// The texts the user supplies, inserted literally into files of every syntax.
const std::string kOddDescription =
    R"(Say "hi" \ back\slash `tick` ${x} $(id) @@NAME@@ @@DESC@@ @@IDENT@@ @@AUTHOR@@ @@ caf)"
    "\u00e9 {x} <b>&amp; 'q' %s tab";
const std::string kOddHolder = "O'Neil \"Q\" \\ @@DESC@@ @@NAME@@ caf\u00e9";

struct GoldenCase {
  std::string folder;
  Target target;
  bool cli;
  bool private_;
  bool repository;
  std::string description;
  std::optional<std::string> author;
  std::string holder;
};

const std::vector<GoldenCase>& golden_cases() {
  static const std::vector<GoldenCase> cases = {
      {"library", Target::Both, false, false, false, "A small demo", "Ann Example <ann@example.com>", "Ann Example"},
      {"library_with_repository", Target::Both, false, false, true, "A small demo", "Ann Example <ann@example.com>",
       "Ann Example"},
      // Without an identity the repository's owner holds the licence.
      {"library_without_identity", Target::Both, false, false, true, "A small demo", std::nullopt, "acme"},
      {"program_private_repository_only", Target::Repo, true, true, true, "A small demo",
       "Ann Example <ann@example.com>", "Ann Example"},
      {"program_package_odd_texts", Target::Package, true, false, true, kOddDescription,
       kOddHolder + " <x@@EMAIL@@y@example.com>", kOddHolder},
  };
  return cases;
}

void expect_golden(const Registry& registry, std::string_view folder, const std::string& name) {
  for (const auto& c : golden_cases()) {
    SCOPED_TRACE(c.folder);
    ScaffoldSettings s = test::scaffold_settings(name, c.cli, c.target, c.description);
    s.date = "2026-12-17";
    s.year = "2026";
    s.private_ = c.private_;
    s.author = c.author;
    if (c.repository) s.repo_url = "https://github.com/acme/demo";
    const auto files = scaffold_project_files(registry, s, c.holder);
    ASSERT_TRUE(files.ok()) << files.error().message;

    std::map<std::string, std::string> made;
    for (const auto& f : *files) made[stored_path(f.path)] = f.content;
    const auto golden = golden_files(fs::path(KEST_TEST_FIXTURES_DIR) / "templates" / folder / c.folder);
    ASSERT_FALSE(golden.empty());
    for (const auto& [path, content] : golden) {
      const auto it = made.find(path);
      if (it == made.end()) ADD_FAILURE() << "not generated: " << path;
      else EXPECT_EQ(it->second, content) << path;
    }
    for (const auto& [path, content] : made) EXPECT_TRUE(golden.contains(path)) << "not in the golden files: " << path;
  }
}

TEST(TemplatesGolden, Cargo) { expect_golden(cargo_registry(), "cargo", "my_tool"); }

TEST(TemplatesGolden, Npm) { expect_golden(npm_registry(), "npm", "@acme/demo-cli"); }

TEST(TemplatesGolden, Pypi) { expect_golden(pypi_registry(), "pypi", "my.pkg"); }

// Every branch of every generator: targets, program or library, privacy,
// repository address, author; and the workflows alone with an executable
// named unlike the package and with publishing off, as add-workflows asks.
TEST(TemplatesGolden, NoPlaceholderLeftBehind) {
  const std::pair<const Registry*, std::string> registries[] = {
      {&cargo_registry(), "demo-tool"}, {&npm_registry(), "@acme/demo-tool"}, {&pypi_registry(), "demo.tool"}};
  const auto expect_filled = [](const std::vector<FileText>& files, const std::string& what) {
    for (const auto& f : files) EXPECT_EQ(f.content.find("@@"), std::string::npos) << what << ": " << f.path;
  };
  for (const auto& [registry, name] : registries) {
    for (const Target target : {Target::Repo, Target::Package, Target::Both}) {
      for (const int bits : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) {
        ScaffoldSettings s = test::scaffold_settings(name, bits & 1, target, "A small demo");
        s.private_ = bits & 2;
        if (bits & 4) s.repo_url = "https://github.com/acme/demo";
        if (bits & 8) s.author = "Ann Example <ann@example.com>";
        const auto files = scaffold_project_files(*registry, s, "Ann Example");
        ASSERT_TRUE(files.ok()) << files.error().message;
        expect_filled(*files, name + " scaffold " + std::to_string(bits));
      }
    }
    for (const int bits : {0, 1, 2, 3, 4, 5, 6, 7}) {
      const WorkflowSettings w{name, bits & 1 ? std::optional<std::string>("dt") : std::nullopt, (bits & 2) != 0,
                               (bits & 4) != 0};
      const auto files = workflow_files(*registry, w, true);
      ASSERT_TRUE(files.ok()) << files.error().message;
      expect_filled(*files, name + " workflows " + std::to_string(bits));
    }
  }
}

}  // namespace
}  // namespace kest
