#include "log/log.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"
#include "support/text_lines.hpp"
#include "support/tokens.hpp"

namespace kest {
namespace {

using test::at;
namespace fs = std::filesystem;
using std::chrono::system_clock;

TEST(Log, UtcTimestamps) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1970-01-01T00:00:00Z"},             // before 1970
      {-86400 * 400, "1970-01-01T00:00:00Z"},
      {951868799, "2000-02-29T23:59:59Z"},      // leap day of a 400-year century
      {951868800, "2000-03-01T00:00:00Z"},
      {1709251199, "2024-02-29T23:59:59Z"},
      {4107542399, "2100-02-28T23:59:59Z"},     // 2100 is not a leap year
      {4107542400, "2100-03-01T00:00:00Z"},
      {1798761599, "2026-12-31T23:59:59Z"},
      {7258118399, "2199-12-31T23:59:59Z"},
  };
  for (const auto& [secs, text] : cases) EXPECT_EQ(log_format_utc_timestamp(at(secs)), text) << secs;
  // The fraction of a second is dropped.
  EXPECT_EQ(log_format_utc_timestamp(at(59) + std::chrono::milliseconds(999)), "1970-01-01T00:00:59Z");
  const auto today = today_date();
  ASSERT_EQ(today.size(), 10u);
  EXPECT_EQ(log_format_utc_timestamp(system_clock::now()).substr(0, 10), today);
}

TEST(Log, RunId) {
  EXPECT_EQ(log_run_id(0x1f3c, system_clock::time_point(std::chrono::nanoseconds(0x1239a0b77e2ll))), "1f3c-9a0b77e2");
  EXPECT_EQ(log_run_id(10, system_clock::time_point(std::chrono::nanoseconds(5))), "a-5");
  EXPECT_EQ(log_run_id(10, at(-5)), "a-0");
}

TEST(Log, StateFolderOrder) {
  test::Sandbox box;
  const auto r = box.root();
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<fs::path> dir;
  };
  const Case cases[] = {
      {{{"KEST_STATE_DIR", (r / "k").string()}, {"LOCALAPPDATA", "/l"}}, r / "k"},
      {{{"LOCALAPPDATA", "/l"}, {"XDG_STATE_HOME", "/x"}, {"USERPROFILE", "/u"}}, fs::path("/l") / "kest"},
      {{{"XDG_STATE_HOME", "/x"}, {"USERPROFILE", "/u"}}, fs::path("/x") / "kest"},
      {{{"USERPROFILE", "/u"}}, fs::path("/u/.local/state/kest")},
      {{{"HOME", "/h"}}, fs::path("/h/.local/state/kest")},
      // Empty values count as unset: they would put the log into the project.
      {{{"KEST_STATE_DIR", ""}, {"LOCALAPPDATA", ""}, {"XDG_STATE_HOME", ""}, {"USERPROFILE", ""}, {"HOME", "/h"}},
       fs::path("/h/.local/state/kest")},
      {{{"USERPROFILE", ""}, {"HOME", ""}}, std::nullopt},
  };
  for (const auto& c : cases) {
    for (const char* name : {"KEST_STATE_DIR", "LOCALAPPDATA", "XDG_STATE_HOME", "USERPROFILE", "HOME"})
      box.unset_env(name);
    for (const auto& [k, v] : c.env) box.set_env(k, v);
    EXPECT_EQ(log_state_dir(), c.dir) << testing::PrintToString(c.env);
  }
}

TEST(Log, EventsAreRedactedSortedLinesWithOneRunId) {
  test::Sandbox box;
  const auto dir = box.root() / "new" / "state";
  box.set_env("KEST_STATE_DIR", dir.string());
  const Logger logger = logger_new("publish");
  ASSERT_EQ(logger.log_path, dir / "kest.log");
  EXPECT_TRUE(fs::is_directory(dir));
  // The folders it makes, and the log, are the user's alone.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  const auto tok = test::fake_github_token();
  logger_event(logger, "start", {{"dir", "/p"}, {"note", "line\n" + tok}});
  logger_event(logger, "ok", {{"dry_run", false}});

  EXPECT_EQ(fs::status(dir / "kest.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const auto text = test::read_file(dir / "kest.log");
  EXPECT_EQ(text.find(tok), std::string::npos);
  std::vector<Json> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    auto line = text.substr(start, nl - start);
    EXPECT_TRUE(line.starts_with(R"({"details":)")) << line;
    auto v = json_parse(line);
    ASSERT_TRUE(v) << line;
    lines.push_back(*v);
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["details"]["note"], "line\n[REDACTED]");
  EXPECT_EQ(lines[0]["event"], "start");
  EXPECT_EQ(lines[1]["event"], "ok");
  EXPECT_EQ(lines[0]["step"], "publish");
  EXPECT_EQ(lines[0]["run"], lines[1]["run"]);
  EXPECT_EQ(lines[0]["run"], logger.run);
  EXPECT_EQ(lines[0].size(), 5u);
  EXPECT_EQ(lines[0]["ts"].get<std::string>().size(), 20u);
}

TEST(Log, NoStateFolderOrUnwritableMeansNoLogAndNoError) {
  test::Sandbox box;
  for (const char* name : {"KEST_STATE_DIR", "LOCALAPPDATA", "XDG_STATE_HOME", "HOME"}) box.unset_env(name);
  box.set_env("USERPROFILE", "");
  Logger none = logger_new("preflight");
  EXPECT_FALSE(none.log_path);
  logger_event(none, "start", Json::object());

  // A state folder that would have to live under a file cannot be created.
  box.write_file("afile", "x");
  box.set_env("KEST_STATE_DIR", (box.root() / "afile" / "state").string());
  Logger blocked = logger_new("preflight");
  EXPECT_FALSE(blocked.log_path);
  logger_event(blocked, "start", Json::object());

  // A log path that cannot be opened drops the line silently.
  Logger direct{"test", "test", box.root() / "missing-folder" / "kest.log"};
  logger_event(direct, "start", Json::object());
  EXPECT_FALSE(fs::exists(box.root() / "missing-folder"));
}

}  // namespace
}  // namespace kest
