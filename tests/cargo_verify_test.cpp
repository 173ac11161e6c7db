// The Rust registry's commands that verify a release: exact argument lists,
// working folders and time-outs, and where the executables are found.
#include <gtest/gtest.h>

#include "registry/cargo/cargo_registry.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;
using namespace std::chrono_literals;

// All three tests call this one shared registry object, through const methods only.
const CargoRegistry& cargo = cargo_registry();

// Program, time-out and empty environment are fixed for each cargo command: 1800 s is 30 minutes,
// compared as 1,800,000 ms. Only arguments and folder vary.
void expect_cargo(const Cmd& cmd, const Argv& args, const fs::path& cwd) {
  EXPECT_EQ(cmd.program, "cargo");
  EXPECT_EQ(cmd.args, args);
  EXPECT_EQ(cmd.cwd, cwd);
  EXPECT_EQ(cmd.timeout, std::chrono::milliseconds(1800s));
  EXPECT_TRUE(cmd.env.empty());
}

TEST(CargoVerify, InstallPinsTheVersionIntoTheRoot) {
  const fs::path root = "/tmp/kest-verify-1/root";
  const auto cmds = cargo.verify_install_cmds("demo-cli", "1.2.3-rc.1", root);
  ASSERT_EQ(cmds.size(), 1u);
  // The `=` makes Cargo take exactly this version. The root serves both as `--root` and as working
  // folder.
  expect_cargo(cmds[0], {"install", "demo-cli", "--version", "=1.2.3-rc.1", "--root", root.string()}, root);
}

TEST(CargoVerify, SmokeProjectDependsOnExactlyThatVersion) {
  const fs::path dir = "/tmp/kest-verify-2";
  const auto cmds = cargo.verify_smoke_cmds("demo_lib", "0.4.0", dir);
  ASSERT_EQ(cmds.size(), 3u);
  // The order matters: `add` edits the manifest that `init` creates, and `build` then compiles the
  // dependency.
  expect_cargo(cmds[0], {"init", "--vcs", "none", "--name", "kest-verify-probe"}, dir);
  // Without the `=`, Cargo would read 0.4.0 as a range that also accepts 0.4.1.
  expect_cargo(cmds[1], {"add", "demo_lib@=0.4.0"}, dir);
  expect_cargo(cmds[2], {"build"}, dir);
}

TEST(CargoVerify, CheckoutBuildAndExecutables) {
  const fs::path checkout = "/tmp/kest-verify-3/src";
  const auto build = cargo.local_install_cmds(checkout);
  ASSERT_EQ(build.size(), 1u);
  expect_cargo(build[0], {"build", "--release"}, checkout);

  // A root with or without a final slash must give the same path, with no `//bin`. These commands
  // set neither folder nor time-out.
  for (const auto& [cmd, program] :
       {std::pair{cargo.local_bin_cmd(checkout, "demo"), "/tmp/kest-verify-3/src/target/release/demo"},
        std::pair{cargo.installed_bin_cmd("/tmp/r", "demo"), "/tmp/r/bin/demo"},
        std::pair{cargo.installed_bin_cmd("/tmp/r/", "demo"), "/tmp/r/bin/demo"}}) {
    EXPECT_EQ(cmd.program, program);
    EXPECT_TRUE(cmd.args.empty());
    EXPECT_FALSE(cmd.cwd);
    EXPECT_FALSE(cmd.timeout);
  }
}

}  // namespace
}  // namespace kest
