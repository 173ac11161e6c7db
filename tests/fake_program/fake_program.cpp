// The one fake program of the test suite, installed under any name (gh, uv,
// curl, xdg-open, ...) by tests/support/fake_program.hpp. On POSIX it is
// started as
//   fake_program <data folder> <the call's own arguments...>
// by a two-line wrapper script in the sandbox's bin folder. On Windows a
// script would run through cmd.exe, which rewrites arguments, so a copy of
// the program itself is installed as NAME.exe, with its data folder written
// in NAME.exe.data beside it; the arguments are the call's own, split by the
// C run-time's rules as every Windows program splits them. It records the
// call, picks the newest matching rule of the scenario table, writes that
// rule's output, and exits with its code, or hands over to a real tool.

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/fake_program_format.hpp"
#ifdef _WIN32
#include "../../src/proc/win_command_line.hpp"
#endif

namespace fs = std::filesystem;
namespace ff = kest::test::fake_format;

namespace {

// A call runs through fake_main, which gathers the arguments, working folder and requested
// environment, chooses a rule under Lock, then answers from that rule or ends in run_real_tool.
// Nothing is kept in memory between calls: the rules, the use counts and the recorded calls are
// files in the data folder, so separate processes share them only through that folder. The Windows
// and POSIX halves define the same helpers, and the code after them is written once against those.
// read_file gives empty text for a file it cannot open, and callers rely on that, for example to
// read a count of zero.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The platform's half: the process's own arguments and environment, writing
// to the standard streams and files, the lock, and starting a real tool.
#ifdef _WIN32

std::string to_utf8(std::wstring_view w) {
  // The conversion call treats a length of zero as an error, so empty text is answered before it.
  if (w.empty()) return {};
  // This first call only measures. Passing the real length instead of -1 leaves the terminator out
  // of n and keeps any zero characters inside the text.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring to_wide(std::string_view s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// Going through UTF-16 keeps names outside ASCII intact; a path built from a narrow string would
// be read in the system code page.
fs::path path_from_utf8(const std::string& s) { return fs::path(to_wide(s)); }
std::string path_to_utf8(const fs::path& p) { return to_utf8(p.native()); }

bool write_handle(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD n = 0;
    // The cap keeps the size within a DWORD: 150000 bytes go out as 65536, 65536 and 18928 when
    // each write completes in full. Only the n bytes reported as written are dropped from the
    // front, so a short write resumes where it stopped.
    const DWORD chunk = data.size() > 65536 ? 65536 : static_cast<DWORD>(data.size());
    if (!::WriteFile(h, data.data(), chunk, &n, nullptr)) return false;
    data.remove_prefix(n);
  }
  return true;
}

bool write_stream(int stream, std::string_view data) {
  return write_handle(::GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), data);
}

// Standard input to standard output, each piece as soon as it arrives.
void echo_stdin() {
  char chunk[4096];
  DWORD n = 0;
  // A pipe whose writer has closed makes ReadFile fail, so a false result ends the loop just as a
  // read of zero bytes does.
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), chunk, sizeof chunk, &n, nullptr) && n > 0)
    if (!write_stream(1, std::string_view(chunk, n))) return;
}

void append_file(const fs::path& path, std::string_view data) {
  // Append access without general write access makes the system place the data at the end of the
  // file, so earlier records are not overwritten.
  const HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  write_handle(h, data);
  ::CloseHandle(h);
}

std::optional<std::string> get_env(const std::string& name) {
  const auto wname = to_wide(name);
  ::SetLastError(ERROR_SUCCESS);
  const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  // Zero stands for both "not set" and other failures, and the error code, cleared beforehand,
  // tells them apart. A variable that exists but is empty must not come back as nullopt, because
  // the record distinguishes the two.
  if (n == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // The measuring call counts the terminator and the second call does not: for the value "1", n is
  // 2 and got is 1, so the resize trims the extra character.
  std::wstring value(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(got);
  return to_utf8(value);
}

// Exclusive lock between processes, held from construction to the end of the scope. It covers one
// byte of the lock file, which is enough as long as callers lock that same byte.
class Lock {
 public:
  explicit Lock(const fs::path& path) {
    // Sharing is allowed for reading and writing so that a second process can open the file too;
    // it then waits in LockFileEx rather than being refused here.
    h_ = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h_ == INVALID_HANDLE_VALUE) return;
    // The zeroed structure carries the offset of the locked byte, and the destructor must pass the
    // same offset and length to release it.
    OVERLAPPED at{};
    ::LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
  }
  ~Lock() {
    if (h_ == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at{};
    ::UnlockFileEx(h_, 0, 1, 0, &at);
    ::CloseHandle(h_);
  }
  // A copy would unlock and close the same handle a second time.
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

std::string find_real_tool(const std::string& name, const fs::path& fake_bin) {
  if (name.find_first_of("/\\") != std::string::npos) return name;
  const auto path = get_env("PATH").value_or("");
  std::stringstream ss(path);
  std::error_code ec;
  // Both sides are brought to canonical form, so another spelling of the fakes' folder on PATH is
  // still recognised. Without the skip, a fake git asked to run git would find and start itself
  // again and again.
  const auto skip = fs::weakly_canonical(fake_bin, ec);
  for (std::string dir; std::getline(ss, dir, ';');) {
    if (dir.empty()) continue;
    const auto folder = path_from_utf8(dir);
    if (!skip.empty() && fs::weakly_canonical(folder, ec) == skip) continue;
    // The bare name is tried first, so a rule may name "git.exe" in full, while plain "git" is
    // found through the added extension. Folder order on PATH still comes before extension order.
    for (const char* ext : {"", ".exe", ".com"}) {
      const auto candidate = folder / path_from_utf8(name + ext);
      if (fs::is_regular_file(candidate, ec)) return path_to_utf8(candidate);
    }
  }
  return "";
}

[[noreturn]] void start_real_tool(const std::string& tool, const std::vector<std::string>& argv_texts,
                                  const std::optional<std::string>& stdin_text, const fs::path& dir) {
  // Windows cannot replace the running process, so the tool runs as a child and this process waits
  // and passes on its exit code. Word 0 of the command line becomes the tool's full path.
  std::wstring line;
  for (std::size_t i = 0; i < argv_texts.size(); ++i)
    kest::append_win_argument(line, to_wide(i == 0 ? tool : argv_texts[i]));
  // TRUE makes the handle of the input file inheritable; without it the child could not use the
  // handle as its standard input.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (stdin_text) {
    // The process id in the name keeps calls running side by side from sharing one input file. The
    // file is opened to be deleted once its last handle closes.
    const auto path = dir / ("stdin-" + std::to_string(::GetCurrentProcessId()));
    input = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    // Writing leaves the file position at the end, and the child shares that position, so it must
    // go back to 0 or the tool would read nothing.
    if (input == INVALID_HANDLE_VALUE || !write_handle(input, *stdin_text) ||
        ::SetFilePointer(input, 0, nullptr, FILE_BEGIN) != 0)
      std::_Exit(126);
  }
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = input;
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  const auto wtool = to_wide(tool);
  // CreateProcessW may write into the command line, which is why it gets the string's own buffer
  // and not a constant.
  if (!::CreateProcessW(wtool.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "fake program: cannot run `%s`: error %lu\n", tool.c_str(), ::GetLastError());
    std::_Exit(126);
  }
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 126;
  ::GetExitCodeProcess(pi.hProcess, &code);
  std::_Exit(static_cast<int>(code));
}

#else

fs::path path_from_utf8(const std::string& s) { return fs::path(s); }
std::string path_to_utf8(const fs::path& p) { return p.string(); }

bool write_fd(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A signal arriving before any byte was written is no failure, so the same piece is tried
      // again.
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool write_stream(int stream, std::string_view data) { return write_fd(stream, data); }

// Standard input to standard output, each piece as soon as it arrives.
void echo_stdin() {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !write_fd(1, std::string_view(chunk, static_cast<std::size_t>(n)))) return;
  }
}

void append_file(const fs::path& path, std::string_view data) {
  // O_APPEND puts a write at the current end of the file even if another process has added to it
  // since the open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  write_fd(fd, data);
  ::close(fd);
}

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

class Lock {
 public:
  // The open does not wait; flock then blocks until the process holding the lock lets go.
  explicit Lock(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~Lock() {
    // Closing is enough to release the lock: flock ties it to the open file, and this descriptor
    // is not duplicated.
    if (fd_ >= 0) ::close(fd_);
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  int fd_;
};

std::string find_real_tool(const std::string& name, const fs::path& fake_bin) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::stringstream ss(path ? path : "");
  std::error_code ec;
  // As in the Windows half, the fakes' own folder is compared in canonical form and passed over,
  // or a passthrough would start itself.
  const auto skip = fs::weakly_canonical(fake_bin, ec);
  for (std::string dir; std::getline(ss, dir, ':');) {
    if (dir.empty()) continue;
    if (!skip.empty() && fs::weakly_canonical(dir, ec) == skip) continue;
    const auto candidate = fs::path(dir) / name;
    // The execute check also succeeds for a folder that may be entered, so the candidate must be a
    // regular file as well.
    if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  return "";
}

[[noreturn]] void start_real_tool(const std::string& tool, std::vector<std::string> argv_texts,
                                  const std::optional<std::string>& stdin_text, const fs::path& dir) {
  if (stdin_text) {
    // A file takes text of any length before the tool starts, where a pipe with no reader yet
    // could fill up and block. Once unlinked it has no name left in the data folder and lives on
    // through descriptor 0.
    const auto path = dir / ("stdin-" + std::to_string(::getpid()));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || !write_fd(fd, *stdin_text) || ::lseek(fd, 0, SEEK_SET) != 0) std::_Exit(126);
    ::unlink(path.c_str());
    ::dup2(fd, 0);
    ::close(fd);
  }
  // execv wants writable pointers and a null at the end. They point into argv_texts, taken by
  // value for this, which must stay unchanged until the call.
  std::vector<char*> argv;
  for (auto& a : argv_texts) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(tool.c_str(), argv.data());
  // Reached only when execv fails. On success the tool has taken over this process, and its exit
  // code goes straight to the caller.
  std::fprintf(stderr, "fake program: cannot run `%s`: %s\n", tool.c_str(), std::strerror(errno));
  std::_Exit(126);
}

#endif

std::string describe(const std::vector<std::string>& args) {
  std::string out;
  // The brackets show where one argument ends and the next begins, so an empty argument or one
  // with spaces can still be told apart.
  for (const auto& a : args) out += " [" + a + "]";
  return out;
}

// The calls answered so far by rule `index`, counted in a file per rule.
long used_count(const fs::path& dir, std::size_t index) {
  const auto text = read_file(dir / ("used-" + std::to_string(index)));
  // A rule not used yet has no file, which reads as empty text and so counts as 0.
  return text.empty() ? 0 : std::strtol(text.c_str(), nullptr, 10);
}

void set_used_count(const fs::path& dir, std::size_t index, long n) {
  std::ofstream(dir / ("used-" + std::to_string(index)), std::ios::trunc) << n;
}

// "{args}" becomes all of the call's arguments, "{argN}" its Nth (from 0),
// "{after:FLAG}" the argument that follows FLAG; other words stay.
std::vector<std::string> expand(const std::vector<std::string>& words, const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& w : words) {
    if (w == "{args}") {
      // This is the one placeholder that can add several words, or none for a call without
      // arguments; the others add exactly one.
      out.insert(out.end(), args.begin(), args.end());
    } else if (w.starts_with("{arg") && w.ends_with("}") && w.size() > 5 &&
               w.find_first_not_of("0123456789", 4) == w.size() - 1) {
      // The check above wants digits from position 4 up to the closing brace: in "{arg12}" the
      // first other character is at 6, the last position. "{arg}" is too short and stays as it is.
      const auto i = std::strtoul(w.c_str() + 4, nullptr, 10);
      out.push_back(i < args.size() ? args[i] : "");
    } else if (w.starts_with("{after:") && w.ends_with("}")) {
      // The prefix has 7 characters and the brace 1, so "{after:--jq}", 12 long, leaves 4
      // characters from position 7: "--jq".
      const auto flag = w.substr(7, w.size() - 8);
      std::string value;
      // The first occurrence that has a follower wins. Writing the bound as i + 1 keeps a flag in
      // last place from reading past the end, and it then yields an empty word.
      for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == flag) {
          value = args[i + 1];
          break;
        }
      out.push_back(value);
    } else {
      out.push_back(w);
    }
  }
  return out;
}

// The real tool named by the rule: the first on PATH outside the sandbox's
// bin folder, where the fakes live.
[[noreturn]] void run_real_tool(const ff::Rule& rule, const std::vector<std::string>& args, const fs::path& dir) {
  // The placeholders are filled in before the lookup, and word 0 is read without a check, so the
  // rule's run list must not be empty; fake_main tests that first.
  auto argv_texts = expand(rule.run, args);
  const auto bin = path_from_utf8(read_file(dir / ff::kBinDirFile));
  const auto tool = find_real_tool(argv_texts[0], bin);
  if (tool.empty()) {
    std::fprintf(stderr, "fake program: no real `%s` on PATH\n", argv_texts[0].c_str());
    // 127 is the shell's code for a command not found, distinct from the 126 used when a tool is
    // found but cannot be started.
    std::_Exit(127);
  }
  start_real_tool(tool, argv_texts, rule.stdin_text, dir);
}

int fake_main(const fs::path& dir, const std::vector<std::string>& args) {
  ff::Call call;
  call.args = args;
  std::error_code ec;
  // With the error code passed in, a working folder that cannot be read does not throw.
  call.cwd = path_to_utf8(fs::current_path(ec));
  {
    const std::string text = read_file(dir / ff::kEnvNamesFile);
    ff::Reader names(text);
    // Without a readable list of names no variables are recorded. A listed name that is not set is
    // still recorded, with no value.
    if (auto list = names.list())
      for (const auto& name : *list) call.env.emplace_back(name, get_env(name));
  }

  // Choosing the rule, counting its use and recording the call happen under
  // one lock, so calls running side by side each see a consistent table.
  std::optional<ff::Rule> chosen;
  {
    // The lock ends with this block, before the sleep, the output and the real tool, so a slow
    // answer does not hold up other calls.
    const Lock lock(dir / ff::kLockFile);
    const auto rules = ff::get_rules(read_file(dir / ff::kRulesFile));
    // Counting down from the end makes the newest rule win. The test comes before the decrement,
    // so three rules are visited as 2, 1, 0 and an empty table is skipped.
    for (std::size_t i = rules.size(); i-- > 0;) {
      if (!ff::rule_matches(rules[i], args)) continue;
      // A negative limit means no limit. With a limit of 1, the first call finds 0 used and stores
      // 1; the second finds 1 and moves on to an older rule. Counts belong to a rule's position in
      // the table.
      if (rules[i].times >= 0) {
        const long used = used_count(dir, i);
        if (used >= rules[i].times) continue;
        set_used_count(dir, i, used + 1);
      }
      chosen = rules[i];
      break;
    }
    // The call is recorded whether or not a rule was found, so a test can also see the calls that
    // had no answer.
    std::string record;
    ff::put_call(record, call);
    append_file(dir / ff::kCallsFile, record);
  }

  if (!chosen) {
    // The data folder's own name is used as the program's name in the message.
    const auto name = dir.filename().string();
    std::fprintf(stderr, "fake %s: no answer for:%s\n", name.c_str(), describe(args).c_str());
    return 99;
  }
  if (chosen->sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(chosen->sleep_ms));
  // These writes bypass stdio's buffers. Buffered text would be lost when execv replaces the
  // process, and here it reaches the reader ahead of the real tool's output.
  write_stream(1, chosen->stdout_text);
  write_stream(2, chosen->stderr_text);
  if (chosen->echo_stdin) echo_stdin();
  // This call does not return, so the rule's own exit code counts only when it names no tool to
  // run.
  if (!chosen->run.empty()) run_real_tool(*chosen, args, dir);
  return chosen->code;
}

}  // namespace

#ifdef _WIN32

int wmain(int argc, wchar_t** argv) {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    // A path that does not fit is cut and reported as the full buffer size, so only a smaller n
    // proves it is complete. Otherwise the buffer doubles, from 260 to 520 and on.
    if (n < self.size()) {
      self.resize(n);
      break;
    }
    self.resize(self.size() * 2);
  }
  // The suffix is added to the whole file name, extension included: uv.exe looks for uv.exe.data.
  const auto data_file = fs::path(self + L".data");
  const auto dir = read_file(data_file);
  if (dir.empty()) {
    std::fprintf(stderr, "fake program: no data folder named in %s\n", path_to_utf8(data_file).c_str());
    return 2;
  }
  // Messages are bytes, as on POSIX: no carriage return added.
  ::_setmode(_fileno(stdout), _O_BINARY);
  ::_setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(to_utf8(argv[i]));
  return fake_main(path_from_utf8(dir), args);
}

#else

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fake_program DATA_DIR [ARGS...]\n");
    return 2;
  }
  // The data folder is taken off the front, so rules and records see only the call's own
  // arguments. With argc at 2 both ends of the range meet and the list is empty.
  return fake_main(argv[1], std::vector<std::string>(argv + 2, argv + argc));
}

#endif
