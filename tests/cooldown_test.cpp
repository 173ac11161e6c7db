#include "cooldown/cooldown.hpp"

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "platform/path_text.hpp"
#include "settings.hpp"
#include "support/sandbox.hpp"
#include "support/text_lines.hpp"

namespace kest {
namespace {

using test::at;
namespace fs = std::filesystem;
using std::chrono::system_clock;

TEST(Cooldown, FileNames) {
  test::Sandbox box;
  EXPECT_EQ(cooldown_path("npm"), box.state_dir() / "cooldown-npm.json");
  EXPECT_EQ(cooldown_path("pypi"), box.state_dir() / "cooldown-pypi.json");
  std::string host(settings::cargo_registry_host);
  for (char& c : host)
    if (c == '.') c = '_';
  EXPECT_EQ(cooldown_path(settings::cargo_registry_host), box.state_dir() / ("cooldown-" + host + ".json"));
  // One "_" per character, also for a character of several bytes.
  EXPECT_EQ(cooldown_path("a/b..c\u00e9"), box.state_dir() / "cooldown-a_b__c_.json");
  // The state folder's own rules: an empty variable counts as unset.
  box.set_env("KEST_STATE_DIR", "");
  box.set_env("XDG_STATE_HOME", (box.root() / "xdg").string());
  EXPECT_EQ(cooldown_path("npm"), box.root() / "xdg" / "kest" / "cooldown-npm.json");
}

TEST(Cooldown, RecordWritesTheCompactObject) {
  test::Sandbox box;
  const fs::path dir = box.root() / "new" / "state";
  box.set_env("KEST_STATE_DIR", dir.string());
  const auto record = cooldown_record("npm", at(1767607200));  // 2026-01-05T10:00:00Z
  ASSERT_TRUE(record);
  const std::string expected =
      R"({"reason":"HTTP 429 from publish","registry":"npm","until":1767693600,"until_utc":"2026-01-06T10:00:00Z"})";
  EXPECT_EQ(test::read_file(dir / "cooldown-npm.json"), expected);
  EXPECT_EQ(json_dump_compact(*record), expected);
  EXPECT_TRUE(fs::is_directory(dir));
#ifndef _WIN32
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);  // POSIX modes
#endif

  // The keyword is kept as it is in the file; only the name is made safe.
  const auto odd = cooldown_record("a.b c", at(0));
  ASSERT_TRUE(odd);
  EXPECT_EQ(test::read_file(dir / "cooldown-a_b_c.json"),
            R"({"reason":"HTTP 429 from publish","registry":"a.b c","until":86400,"until_utc":"1970-01-02T00:00:00Z"})");
  // A clock before 1970 counts as 0.
  EXPECT_EQ((*cooldown_record("npm", at(-50)))["until"], 86400u);
}

TEST(Cooldown, RecordingAgainReplacesAndExpiryMovesOn) {
  test::Sandbox box;
  const auto first = cooldown_record("pypi", at(1000));
  const auto second = cooldown_record("pypi", at(5000));
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)["until"], 87400u);
  EXPECT_EQ((*second)["until"], 91400u);
  const auto parsed = json_parse(test::read_file(box.state_dir() / "cooldown-pypi.json"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, *second);
  // Nothing else is left in the folder (no temporary sibling).
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(box.state_dir())) files += entry.path().filename() != "kest.log";
  EXPECT_EQ(files, 1u);
  // With the real clock the cooldown ends 24 hours from now.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
  const auto live = cooldown_record("npm");
  ASSERT_TRUE(live);
  const auto until = (*live)["until"].get<std::int64_t>();
  EXPECT_GE(until, now + 86400);
  EXPECT_LE(until, now + 86400 + 5);
}

TEST(Cooldown, NothingWithoutAStateFolder) {
  test::Sandbox box;
  for (const char* name : {"KEST_STATE_DIR", "LOCALAPPDATA", "XDG_STATE_HOME", "USERPROFILE", "HOME"})
    box.unset_env(name);
  EXPECT_EQ(cooldown_path("npm"), std::nullopt);
  const auto nowhere = cooldown_record("npm");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().code, ErrorCode::E_IO);
  EXPECT_EQ(nowhere.error().message, "there is no state folder to keep it in (set KEST_STATE_DIR)");
  // A state folder that cannot be made (a file stands in its way): the
  // error names it.
  box.write_file("blocked", "x");
  const fs::path state = box.root() / "blocked" / "state";
  box.set_env("KEST_STATE_DIR", state.string());
  const auto blocked = cooldown_record("npm");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, ErrorCode::E_IO);
  EXPECT_TRUE(blocked.error().message.starts_with("cannot create the folder " + path_text(state) + ": "))
      << blocked.error().message;
  EXPECT_FALSE(fs::exists(state));
  // A state folder that exists but cannot take the file: the error names
  // the file.
  box.set_env("KEST_STATE_DIR", box.root().string());
  fs::create_directories(box.root() / "cooldown-npm.json" / "taken");
  const auto taken = cooldown_record("npm");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().message.starts_with("cannot write " + path_text(box.root() / "cooldown-npm.json") + ": "))
      << taken.error().message;
}

TEST(Cooldown, UntilReadsOnlyARunningCooldown) {
  test::Sandbox box;
  const auto now = at(1767607200);
  EXPECT_EQ(cooldown_until("npm", now), std::nullopt);  // no file

  const auto file = box.state_dir() / "cooldown-npm.json";
  struct Case {
    std::string text;
    bool active;
  };
  const Case cases[] = {
      {R"({"until":1767607201,"until_utc":"x","extra":[1,2]})", true},  // one second ahead
      {R"({"until":1767607200})", false},                                // ends this very second
      {R"({"until":1767600000})", false},
      {R"({"until":1.7e9})", false},
      {R"({"until":1767607201.0})", false},
      {R"({"until":-5})", false},
      {R"({"until":"1767699999"})", false},
      {R"({"reason":"HTTP 429 from publish"})", false},
      {R"([{"until":1767699999}])", false},
      {"{\"until\":", false},
      {"{\"until\":1767699999,\"r\":\"\xff\"}", false},  // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    box.write_file(file.lexically_relative(box.root()), c.text);
    const auto record = cooldown_until("npm", now);
    if (c.active) {
      ASSERT_TRUE(record);
      EXPECT_EQ(*record, *json_parse(c.text));  // every member, also foreign ones
    } else {
      EXPECT_EQ(record, std::nullopt);
    }
    EXPECT_EQ(test::read_file(file), c.text);  // never changed
  }

  // What the writer makes for the Rust registry's dotted keyword is what the
  // reader finds for it; the live clock sees it running.
  ASSERT_TRUE(cooldown_record(settings::cargo_registry_host));
  const auto written = cooldown_until(settings::cargo_registry_host);
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["registry"], settings::cargo_registry_host);
  EXPECT_EQ(cooldown_until("pypi"), std::nullopt);
}

}  // namespace
}  // namespace kest
