#pragma once
// A real npm registry on the loopback interface for the tests that publish:
// verdaccio (installed by scripts/verdaccio.sh outside the repository) with
// its storage in the sandbox, no uplinks, and every package open to an
// authenticated user only. Started on a free 127.0.0.1 port with a fresh
// user whose token the tests hand to npm through a project's .npmrc; stopped
// when the object goes away.
//
//   test::Sandbox box;
//   test::LocalNpmRegistry registry(box);
//   KEST_REQUIRE_FIXTURE(registry.running(), registry.reason());
//   registry.write_npmrc(project);          // npm run in `project` uses it
//   auto curl = registry.forward_curl(box);  // status probes reach it too
//
// A test whose fixture cannot start is skipped with the reason, except under
// CI (CI=true), where that is a failure: CI must run it.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/fake_program.hpp"
#include "support/sandbox.hpp"

namespace kest::test {

class LocalNpmRegistry {
 public:
  explicit LocalNpmRegistry(const Sandbox& box);
  ~LocalNpmRegistry();
  LocalNpmRegistry(const LocalNpmRegistry&) = delete;
  LocalNpmRegistry& operator=(const LocalNpmRegistry&) = delete;

  bool running() const { return pid_ > 0; }
  // Why it is not running ("" while it is).
  const std::string& reason() const { return reason_; }

  // "http://127.0.0.1:{port}" (no trailing slash).
  std::string base() const;
  // The test user's token, as npm's `_authToken` takes it.
  const std::string& token() const { return token_; }

  // The folder where the registry keeps each package as it was sent: a
  // folder per package name with its document (package.json) and tarballs.
  std::filesystem::path storage() const { return dir_ / "storage"; }

  // Writes `folder`/.npmrc: `registry=` this registry and its token line.
  void write_npmrc(const std::filesystem::path& folder) const;

  // Installs the sandbox's fake `curl`: a request for an address under the
  // public npm registry's base goes, as the test user, to the same path on
  // this registry; any other call goes to the real curl unchanged. Every
  // call is recorded with the address the tool asked for.
  FakeProgram forward_curl(const Sandbox& box) const;

 private:
  bool start(const Sandbox& box);
  void stop();

  std::filesystem::path dir_;  // config, storage, password file, log
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
  std::string reason_;
  std::filesystem::path real_curl_;
};

// True when a fixture that cannot start must fail the test instead of
// skipping it (CI=true).
bool fixture_required();

// A real program on PATH outside the sandbox's bin folder (where fakes live).
std::filesystem::path real_program(const Sandbox& box, const std::string& name);

}  // namespace kest::test

// Skips the test with `reason` unless `ok`; under CI fails it instead.
#define KEST_REQUIRE_FIXTURE(ok, reason)                                    \
  do {                                                                      \
    if (!(ok)) {                                                            \
      if (::kest::test::fixture_required()) FAIL() << (reason);             \
      GTEST_SKIP() << (reason);                                             \
    }                                                                       \
  } while (0)
