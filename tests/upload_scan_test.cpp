// The scan of what a publish's build made, on archives made by the real
// tools: every text member read whole, whatever its size; what is not text
// named, not scanned.

#include "steps/upload_scan.hpp"

#include <gtest/gtest.h>

#include "proc/proc.hpp"
#include "support/pax_tarballs.hpp"
#include "support/sandbox.hpp"
#include "support/tokens.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

const Logger kQuiet{"test", "upload_scan", std::nullopt};

void run(const fs::path& dir, std::vector<std::string> argv) {
  const std::string program = argv.front();
  argv.erase(argv.begin());
  auto out = proc_run_checked(cmd_with_cwd(cmd_new(program, std::move(argv)), dir), kQuiet);
  ASSERT_TRUE(out) << out.error().message << (out.error().details ? out.error().details->dump() : "");
}

TEST(UploadScan, EveryTextMemberIsReadWholeWhateverItsSize) {
  test::Sandbox box;
  const std::string token = test::fake_github_token();
  fs::create_directories(box.root() / "build");

  // npm's tarball: a bundler's one-line output of 2 MiB and 63 bytes, with
  // the value it inlined from the environment at its end.
  std::string bundle = "var config={";
  for (int i = 0; bundle.size() < (std::size_t{2} << 20) - 100; ++i) bundle += "k" + std::to_string(i) + ":1,";
  bundle += "t:\"" + token + "\"};";
  bundle.insert(12, (std::size_t{2} << 20) + 63 - bundle.size(), ' ');
  ASSERT_EQ(bundle.size(), (std::size_t{2} << 20) + 63);
  box.write_file("src/package/dist/bundle.js", bundle);
  box.write_file("src/package/package.json", "{\"name\":\"demo\",\"version\":\"1.0.0\"}\n");
  run(box.root() / "src", {"tar", "-czf", "../build/demo-1.0.0.tgz", "package"});

  // A wheel: a long module with the token on its last line, UTF-16 with a
  // byte-order mark (read as its text) and without one (binary), a binary
  // blob.
  const std::string script =
      "import sys, zipfile\n"
      "token = sys.argv[1]\n"
      "with zipfile.ZipFile('build/demo-1.0.0-py3-none-any.whl', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('demo/big.py', ''.join('x%d = %d\\n' % (i, i) for i in range(200000)) + 'T = \"%s\"\\n' % token)\n"
      "    z.writestr('demo/bom.txt', ('first\\nT = \"%s\"\\n' % token).encode('utf-16'))\n"
      "    z.writestr('demo/no-bom.txt', ('T = \"%s\"\\n' % token).encode('utf-16-le'))\n"
      "    z.writestr('demo/blob.bin', bytes(range(256)) * 40000)\n";
  run(box.root(), {"python3", "-c", script, token});

  auto report = scan_upload_build(box.root() / "build");
  ASSERT_TRUE(report) << report.error().message;
  const std::string wheel = "demo-1.0.0-py3-none-any.whl/demo/";
  EXPECT_EQ(secrets_findings_to_json(report->findings.kept()),
            (Json::array({{{"file", wheel + "big.py"}, {"kind", "github_token"}, {"line", 200001}},
                          {{"file", wheel + "bom.txt"}, {"kind", "github_token"}, {"line", 2}},
                          {{"file", "demo-1.0.0.tgz/package/dist/bundle.js"}, {"kind", "github_token"}, {"line", 1}}})));
  EXPECT_EQ(Json(report->skipped), (Json::array({{{"file", wheel + "no-bom.txt"}, {"reason", "binary"}},
                                                 {{"file", wheel + "blob.bin"}, {"reason", "binary"}}})));
  EXPECT_EQ(report->files_scanned, 4u);
}

// A member's name is judged as a listed file's: a token in it, or in its
// folder's, is a finding of line 0 whatever the member holds.
TEST(UploadScan, ATokenInAMemberNameIsAFinding) {
  test::Sandbox box;
  const std::string gh = test::fake_github_token();
  const std::string npm = test::fake_token(std::string("np") + "m_", 36);
  fs::create_directories(box.root() / "build");
  box.write_file("src/package/notes-" + gh + ".txt", "nothing secret\n");
  box.write_file("src/package/d-" + npm + "/a.js", "module.exports = 1;\n");
  box.write_file("src/package/package.json", "{\"name\":\"demo\",\"version\":\"1.0.0\"}\n");
  run(box.root() / "src", {"tar", "-czf", "../build/demo-1.0.0.tgz", "package/package.json", "package/d-" + npm,
                           "package/notes-" + gh + ".txt"});

  auto report = scan_upload_build(box.root() / "build");
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(secrets_findings_to_json(report->findings.kept()),
            (Json::array({{{"file", "demo-1.0.0.tgz/package/d-" + npm + "/a.js"}, {"kind", "npm_token"}, {"line", 0}},
                          {{"file", "demo-1.0.0.tgz/package/notes-" + gh + ".txt"},
                           {"kind", "github_token"},
                           {"line", 0}}})));
  EXPECT_EQ(report->files_scanned, 3u);
}

// A source distribution whose notes.txt GNU tar and Python's tarfile (which
// installs it) unpack with the token, in a form that a reader passing over
// it would find empty or as something else: the scan stops, naming the
// archive and the member.
TEST(UploadScan, AnArchiveReadOtherwiseThanItsExtractorsStopsTheScan) {
  test::Sandbox box;
  const std::string text = "T = \"" + test::fake_github_token() + "\"\n";
  const std::string sdist = "demo-1.0.0.tar.gz";
  const struct {
    std::string form;
    std::string reason;
  } cases[] = {
      {"global-size",
       "demo-1.0.0/notes.txt takes its size from a global extended header, which extractors apply and this reader "
       "does not"},
      {"sparse",
       "demo-1.0.0/notes.txt is a sparse file (extractors fill in the holes its map gives), which is not read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    fs::remove_all(box.root() / "build");
    fs::create_directories(box.root() / "build");
    run(box.root() / "build", {"python3", "-c", std::string(test::kPaxTarballScript), c.form, sdist, "demo-1.0.0",
                               text, "PKG-INFO=Name: demo\n"});
    auto report = scan_upload_build(box.root() / "build");
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().code, ErrorCode::E_IO);
    EXPECT_EQ(report.error().message, "cannot read " + sdist + ": " + c.reason);
  }
}

}  // namespace
}  // namespace kest
