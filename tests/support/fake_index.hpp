#pragma once
// The public Rust crate registry and Python package index, for the tests that
// walk a whole release: they cannot be reached here, so a folder in the
// sandbox stands in for both, and the shared fake program answers for the
// tools that talk to them, as those registries would.
//
//   test::Sandbox box;
//   test::FakeIndex index(box);
//   auto curl = index.install_curl();    // status probes answered from the folder
//   auto cargo = index.install_cargo();  // real cargo, except what needs the registry
//   auto uv = index.install_uv();        // uv's commands done by python3, venv and pip
//   ... kest publish --confirm ...
//   EXPECT_TRUE(index.has("crates.io/api/v1/crates/demo/0.1.0"));
//
// - curl: the last argument is the address; it answers "200" when
//   `<index>/<host>/<path>` exists, else "404" (curl's `-w %{http_code}`).
// - cargo: every call goes to the real cargo except `publish --dry-run
//   --allow-dirty` (refused, as cargo refuses it, for a version the index
//   lists; else a real `cargo package --allow-dirty`, which packs and builds
//   the crate offline), `publish` (packs the crate, unpacks it into the index
//   and makes its API documents exist; refuses a version already there) and
//   `install NAME --version =V --root R` (the real `cargo install --path` of
//   the unpacked crate, offline).
// - uv: `--version`; `run python ARGS` (python3 ARGS in the project);
//   `build [--sdist] [--out-dir D]` (an sdist of the project's files, which
//   honours .gitignore as hatchling does, and a pure-Python wheel with its
//   console scripts, into D or dist/); `publish --dry-run ... GLOB` (checks
//   the files exist); `publish --check-url URL GLOB` (copies them into the
//   index's file folder and makes the project's two JSON documents exist
//   under URL's host; refuses a version already there);
//   `venv V` (python3 -m venv); `pip install NAME==V` (pip in $VIRTUAL_ENV,
//   from the index's files only) and `pip install .`.
// Every other call fails the way the fake program fails an unexpected call.

#include <filesystem>
#include <string>

#include "support/fake_program.hpp"
#include "support/sandbox.hpp"

namespace kest::test {

class FakeIndex {
 public:
  explicit FakeIndex(const Sandbox& box);

  const std::filesystem::path& root() const { return root_; }
  // Whether `<host>/<path>` exists in the index (a published document).
  bool has(const std::string& host_and_path) const;

  FakeProgram install_curl() const;
  FakeProgram install_cargo() const;
  FakeProgram install_uv() const;

 private:
  const Sandbox& box_;
  std::filesystem::path root_;
};

}  // namespace kest::test
