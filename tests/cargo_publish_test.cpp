// The Rust crate registry's packing and publishing operations: the commands
// it builds, the listing read from real `cargo package --list`, and how a
// failed publish's output is judged.

#include <gtest/gtest.h>

#include <chrono>

#include "registry/cargo/cargo_pack.hpp"
#include "registry/cargo/cargo_registry.hpp"
#include "settings.hpp"
#include "support/sandbox.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

const CargoRegistry& cargo = cargo_registry();

TEST(CargoPublish, CommandsRunInTheProjectFolderWithTheLongLimit) {
  test::Sandbox box;
  box.write_file("demo/Cargo.toml", "[package]\nname = \"demo\"\nversion = \"1.2.0\"\n");
  const fs::path dir = box.root() / "demo";
  const fs::path inspect_dir = cargo.temp_dirs(dir, "").at(0);
  const fs::path build_dir = cargo.temp_dirs(dir, "1.2.3").at(0);
  const auto inspect_pack = cargo.inspect_pack(dir);
  ASSERT_TRUE(inspect_pack);
  struct Case {
    const char* what;
    std::vector<Cmd> cmds;
    std::vector<std::vector<std::string>> args;
  };
  const Case cases[] = {
      {"pack plan", cargo.pack_plan(dir), {{"package", "--list", "--allow-dirty"}}},
      {"inspection's pack", inspect_pack->cmds,
       {{"package", "--no-verify", "--target-dir", inspect_dir.string(), "--allow-dirty"}}},
      {"dry run", cargo.dry_run_cmds(dir), {{"publish", "--dry-run", "--allow-dirty"}}},
      // Packed into the tool's folder first, to be scanned before the upload.
      {"publish", cargo.publish_cmds(dir, "1.2.3", false),
       {{"package", "--no-verify", "--target-dir", build_dir.string()}, {"publish"}}},
      {"publish, dirty allowed", cargo.publish_cmds(dir, "1.2.3", true),
       {{"package", "--no-verify", "--target-dir", build_dir.string(), "--allow-dirty"}, {"publish", "--allow-dirty"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.cmds.size(), c.args.size());
    for (std::size_t i = 0; i < c.cmds.size(); ++i) {
      const Cmd& cmd = c.cmds[i];
      EXPECT_EQ(cmd.program, "cargo");
      EXPECT_EQ(cmd.args, c.args[i]);
      EXPECT_EQ(cmd.cwd, dir);
      EXPECT_EQ(cmd.timeout, std::chrono::milliseconds(1800 * 1000));
      EXPECT_TRUE(cmd.env.empty());
    }
  }
  // cargo writes the archive into its "package" folder below the target
  // folder; the inspection names the manifest's version, a publish its own.
  EXPECT_EQ(inspect_pack->dir, inspect_dir / "package");
  EXPECT_EQ(inspect_pack->archive, "demo-1.2.0.crate");
  const auto build = cargo.upload_build(dir, "1.2.3");
  ASSERT_TRUE(build);
  EXPECT_EQ(build->build_cmds, 1u);
  EXPECT_EQ(build->dir, build_dir / "package");
  EXPECT_EQ(build->archive, "demo-1.2.3.crate");
  EXPECT_EQ(build->after_cmds, 0u);
  // Private folders of the run in the system's temporary folder, one per label.
  EXPECT_EQ(build_dir.parent_path(), fs::temp_directory_path());
  EXPECT_TRUE(build_dir.filename().string().starts_with("kest-cargo-demo-1.2.3-")) << build_dir;
  EXPECT_TRUE(inspect_dir.filename().string().starts_with("kest-cargo-demo-inspect-")) << inspect_dir;
}

TEST(CargoPublish, FixedAnswers) {
  EXPECT_EQ(std::vector<std::string_view>(cargo.pack_extras().begin(), cargo.pack_extras().end()),
            (std::vector<std::string_view>{"Cargo.toml.orig", ".cargo_vcs_info.json", "Cargo.lock"}));
  EXPECT_EQ(cargo.version_url("my-crate", "1.0.0-rc.1"),
            "https://" + std::string(settings::cargo_registry_host) + "/crates/my-crate/1.0.0-rc.1");
  EXPECT_FALSE(cargo.needs_otp("one-time password required"));
  EXPECT_FALSE(cargo.otp_hint().has_value());
}

TEST(CargoPublish, RateLimitNeedsAStatusOrAPhrase) {
  const std::pair<std::string, bool> cases[] = {
      {"error: failed to publish to registry at https://crates.io\n\nCaused by:\n  the remote server responded with "
       "an error (status 429 Too Many Requests): You have published too many new crates in a short period of time",
       true},
      {"HTTP 429", true},
      {"429 received", true},
      {"TOO MANY REQUESTS", true},
      {"rate limited, retry later", true},
      {"Rate Limit exceeded", true},
      {"You have Published Too Many versions of this crate today", true},
      // A 429 that is not a status: a version, a byte count, a line number.
      {"error: failed to verify package tarball\n  Compiling demo v1.429.0", false},
      {"Packaged 14 files, 4290 B (4295 B compressed)", false},
      {"error: expected `;`\n --> src/lib.rs:429:5", false},
      {"error: crate version `0.1.0` is already uploaded", false},
      {"", false},
  };
  for (const auto& [output, limited] : cases) EXPECT_EQ(cargo.is_rate_limited(output), limited) << output;
}

TEST(CargoPublish, ListingLines) {
  // Trimmed, blank lines dropped, cargo's order kept (no sorting, duplicates
  // kept); a backslash is an ordinary file-name character here.
  EXPECT_EQ(cargo_pack_listing("Cargo.toml\r\n  src\\win\\path.rs  \n\n\t\nsrc/lib.rs\nCargo.lock\nsrc/lib.rs"),
            (std::vector<std::string>{"Cargo.toml", "src\\win\\path.rs", "src/lib.rs", "Cargo.lock", "src/lib.rs"}));
  EXPECT_TRUE(cargo_pack_listing("").empty());
  EXPECT_TRUE(cargo_pack_listing("\n \r\n").empty());
}

void write_crate(const test::Sandbox& box, const std::string& dir) {
  box.write_file(dir + "/Cargo.toml",
                 "[package]\nname = \"demo\"\nversion = \"0.1.0\"\nedition = \"2021\"\ndescription = \"d\"\n"
                 "license = \"MIT\"\n");
  box.write_file(dir + "/src/lib.rs", "pub fn a() {}\n");
  box.write_file(dir + "/src/nested/mod.rs", "pub fn b() {}\n");
}

TEST(CargoPublish, RealCargoListsThePackage) {
  test::Sandbox box;
  box.set_env("CARGO_NET_OFFLINE", "true");
  box.set_env("CARGO_TARGET_DIR", (box.root() / "target").string());
  write_crate(box, "crate");
  const Logger logger = logger_new("inspect");
  const auto listed = cargo.pack_list(box.root() / "crate", logger);
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  // cargo's own order, its generated names included.
  EXPECT_EQ(*listed, (std::vector<std::string>{"Cargo.lock", "Cargo.toml", "Cargo.toml.orig", "src/lib.rs",
                                               "src/nested/mod.rs"}));

  // A manifest cargo cannot read: the checked run's error, its output kept.
  box.write_file("crate/Cargo.toml", "[package]\nname = \n");
  const auto broken = cargo.pack_list(box.root() / "crate", logger);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().code, ErrorCode::E_COMMAND_FAILED);
  EXPECT_EQ(broken.error().message, "`cargo package --list --allow-dirty` exited with Some(101)");
  ASSERT_TRUE(broken.error().details.has_value());
  EXPECT_NE(broken.error().details->at("output").get<std::string>().find("Cargo.toml"), std::string::npos);
}

TEST(CargoPublish, ListingKeepsWhatCargoPrints) {
  test::Sandbox box;
  auto fake = box.install_fake("cargo");
  fake.on({"package", "--list", "--allow-dirty"}, {.stdout_text = "b.rs\r\nsrc\\a.rs\r\na.rs\r\n"});
  const auto listed = cargo.pack_list(box.root(), logger_new("inspect"));
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  EXPECT_EQ(*listed, (std::vector<std::string>{"b.rs", "src\\a.rs", "a.rs"}));
  ASSERT_EQ(fake.calls().size(), 1u);
  EXPECT_EQ(fake.calls()[0].cwd, box.root());
}

}  // namespace
}  // namespace kest
