/*
 * Sets up fake programs and reads back what they were asked, purely through files in a data
 * folder, so the test process and the fakes it starts share no memory. Installation resets that
 * folder and puts a launcher into the bin folder, so it has to come before rules are added or
 * calls read. Rules then accumulate in one table file, and recorded calls are parsed afresh from
 * another at each request. A process scan tells whether a started fake is still alive.
 */
#include "support/fake_program.hpp"

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/fake_program_format.hpp"
#include "support/sandbox.hpp"
#include "support/test_platform.hpp"

namespace kest::test {

namespace fs = std::filesystem;
namespace ff = fake_format;

namespace {

// Writes through a sibling file renamed into place, so a fake running at the
// same moment reads the old or the new table, never half of one.
void write_atomically(const fs::path& path, const std::string& content) {
  auto tmp = path;
  tmp += ".new";
  {
    // The inner block ends before the rename so that the stream is flushed and closed; otherwise
    // the renamed file could still lack its last buffered bytes.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, path);
}

// Inside single quotes a POSIX shell takes every character literally except the quote itself,
// which has to close the string, appear escaped, and reopen it: it's becomes 'it'\''s'.
[[maybe_unused]] std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace

FakeProgram::FakeProgram(std::string name, fs::path data_dir, fs::path program)
    : name_(std::move(name)), dir_(std::move(data_dir)), program_(std::move(program)) {}

// `match` is the number of an ff::Match value, which keeps the format header out of the public
// one. The new rule goes at the end of the existing table, so file order is the order of age that
// "newest wins" depends on.
void FakeProgram::add_rule(int match, std::vector<std::string> args, FakeReply reply, long times) {
  ff::Rule rule;
  rule.match = static_cast<ff::Match>(match);
  rule.args = std::move(args);
  rule.times = times;
  rule.stdout_text = std::move(reply.stdout_text);
  rule.stderr_text = std::move(reply.stderr_text);
  rule.code = reply.code;
  rule.sleep_ms = reply.sleep_ms;
  rule.run = std::move(reply.run);
  rule.stdin_text = std::move(reply.stdin_text);
  rule.echo_stdin = reply.echo_stdin;
  std::string text = read_file(dir_ / ff::kRulesFile);
  ff::put_rule(text, rule);
  write_atomically(dir_ / ff::kRulesFile, text);
}

FakeProgram& FakeProgram::on(std::vector<std::string> args, FakeReply reply, long times) {
  add_rule(static_cast<int>(ff::Match::exact), std::move(args), std::move(reply), times);
  return *this;
}

FakeProgram& FakeProgram::on_prefix(std::vector<std::string> prefix, FakeReply reply, long times) {
  add_rule(static_cast<int>(ff::Match::prefix), std::move(prefix), std::move(reply), times);
  return *this;
}

FakeProgram& FakeProgram::otherwise(FakeReply reply, long times) {
  add_rule(static_cast<int>(ff::Match::any), {}, std::move(reply), times);
  return *this;
}

// Replaces the list of an earlier call instead of adding to it, so pass all wanted names together.
FakeProgram& FakeProgram::record_env(std::vector<std::string> names) {
  std::string text;
  ff::put_list(text, names);
  write_atomically(dir_ / ff::kEnvNamesFile, text);
  return *this;
}

std::vector<FakeCall> FakeProgram::calls() const {
  std::vector<FakeCall> out;
  for (auto& c : ff::get_calls(read_file(dir_ / ff::kCallsFile))) {
    FakeCall call;
    call.args = std::move(c.args);
    call.cwd = path_from_utf8(c.cwd);
    for (auto& [name, value] : c.env) call.env[name] = std::move(value);
    out.push_back(std::move(call));
  }
  return out;
}

std::vector<std::vector<std::string>> FakeProgram::argvs() const {
  std::vector<std::vector<std::string>> out;
  for (auto& c : calls()) out.push_back(std::move(c.args));
  return out;
}

void FakeProgram::clear_calls() const { write_atomically(dir_ / ff::kCallsFile, ""); }

namespace {

#ifdef _WIN32
// A process started from the installed copy (compared as the system names
// the image, without regard to case).
bool runs_now(const fs::path& program) {
  std::wstring wanted = program.native();
  // Windows reports image paths with backslashes, while a path built from generic parts may hold
  // forward slashes.
  std::replace(wanted.begin(), wanted.end(), L'/', L'\\');
  const HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  bool found = false;
  for (BOOL more = ::Process32FirstW(snap, &entry); more && !found; more = ::Process32NextW(snap, &entry)) {
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    // A process that ended since the snapshot, or that may not be opened, is passed over.
    if (process == nullptr) continue;
    wchar_t image[32768];
    DWORD size = 32768;
    DWORD code = 0;
    if (::QueryFullProcessImageNameW(process, 0, image, &size) && ::GetExitCodeProcess(process, &code) &&
        code == STILL_ACTIVE)
      found = ::CompareStringOrdinal(image, static_cast<int>(size), wanted.c_str(), static_cast<int>(wanted.size()),
                                     TRUE) == CSTR_EQUAL;
    ::CloseHandle(process);
  }
  ::CloseHandle(snap);
  return found;
}
#else
// A process of the fake program whose first argument is this fake's data
// folder (the installed script passes it), not a zombie.
bool runs_now(const fs::path& data_dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const auto pid = entry.path().filename().string();
    // Only the all-digit names under /proc are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = read_file(entry.path() / "cmdline");
    const auto first_end = cmdline.find('\0');
    if (first_end == std::string::npos) continue;
    // The words in cmdline are each ended by NUL. For "/p/fake", "/d/gh", "api" the first NUL is
    // at 7 and the next at 13, so 5 characters from 8 give "/d/gh".
    const auto second = cmdline.substr(first_end + 1, cmdline.find('\0', first_end + 1) - first_end - 1);
    if (second != data_dir.string()) continue;
    const std::string stat = read_file(entry.path() / "stat");
    // The command name in stat stands in parentheses and may itself contain some, so the last one
    // is sought; the state letter follows it after one blank.
    const auto paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z' && stat[paren + 2] != 'X')
      return true;
  }
  return false;
}
#endif

}  // namespace

bool FakeProgram::still_running() const {
#ifdef _WIN32
  // On Windows each fake has its own copy of the executable, so the image path identifies it.
  // Elsewhere all fakes run one shared executable and only the data folder tells them apart.
  const fs::path& which = program_;
#else
  const fs::path& which = dir_;
#endif
  // 6000 pauses of 10 ms make the minute, not counting the scans themselves. The loop also stops
  // early, so the state is asked once more for the result.
  for (int i = 0; i < 6000 && runs_now(which); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return runs_now(which);
}

FakeReply fake_passthrough(const std::string& name) { return FakeReply{.run = {name, "{args}"}}; }

FakeProgram install_fake_program(const std::string& name, const fs::path& bin_dir, const fs::path& data_dir) {
  // The name becomes a file name in `bin_dir`; a separator would put the program in another
  // folder.
  if (name.empty() || name.find_first_of("/\\") != std::string::npos)
    throw std::invalid_argument("bad fake name: " + name);
  std::error_code ec;
  // Removing the whole folder also drops the list of environment names, so nothing of an earlier
  // record_env carries over.
  fs::remove_all(data_dir, ec);
  fs::create_directories(data_dir);
  write_atomically(data_dir / ff::kRulesFile, "");
  write_atomically(data_dir / ff::kCallsFile, "");
  write_atomically(data_dir / ff::kBinDirFile, path_to_utf8(bin_dir));

#ifdef _WIN32
  // A copy of the program, which finds its data folder named beside it.
  const auto program = bin_dir / path_from_utf8(name + ".exe");
  write_atomically(program.native() + L".data", path_to_utf8(data_dir));
  fs::copy_file(path_from_utf8(KEST_FAKE_PROGRAM), program, fs::copy_options::overwrite_existing);
#else
  const auto program = bin_dir / name;
  // `exec` replaces the shell, so the process that a test starts and may kill is the fake itself,
  // with the data folder as its first argument, where runs_now looks for it. The quoted "$@" keeps
  // blanks and empty arguments intact.
  write_atomically(program, "#!/bin/sh\nexec " + shell_quote(KEST_FAKE_PROGRAM) + " " +
                                shell_quote(data_dir.string()) + " \"$@\"\n");
  // The script was written as an ordinary file, so it cannot be started until the execute bits are
  // set here.
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
#endif
  return FakeProgram(name, data_dir, program);
}

}  // namespace kest::test
