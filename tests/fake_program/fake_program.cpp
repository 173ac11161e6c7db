// The one fake program of the test suite, installed under any name (gh, uv,
// curl, xdg-open, ...) by tests/support/fake_program.hpp. It is started as
//   fake_program <data folder> <the call's own arguments...>
// by a two-line wrapper script in the sandbox's bin folder. It records the
// call, picks the newest matching rule of the scenario table, writes that
// rule's output, and exits with its code, or hands over to a real tool.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/fake_program_format.hpp"

namespace fs = std::filesystem;
namespace ff = kest::test::fake_format;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void append_file(const fs::path& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  write_all(fd, data);
  ::close(fd);
}

std::string describe(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += " [" + a + "]";
  return out;
}

// The calls answered so far by rule `index`, counted in a file per rule.
long used_count(const fs::path& dir, std::size_t index) {
  const auto text = read_file(dir / ("used-" + std::to_string(index)));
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
      out.insert(out.end(), args.begin(), args.end());
    } else if (w.starts_with("{arg") && w.ends_with("}") && w.size() > 5 &&
               w.find_first_not_of("0123456789", 4) == w.size() - 1) {
      const auto i = std::strtoul(w.c_str() + 4, nullptr, 10);
      out.push_back(i < args.size() ? args[i] : "");
    } else if (w.starts_with("{after:") && w.ends_with("}")) {
      const auto flag = w.substr(7, w.size() - 8);
      std::string value;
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

// The real tool of that name: the first on PATH outside the sandbox's bin
// folder, where the fakes live.
std::string find_real_tool(const std::string& name, const fs::path& fake_bin) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::stringstream ss(path ? path : "");
  std::error_code ec;
  const auto skip = fs::weakly_canonical(fake_bin, ec);
  for (std::string dir; std::getline(ss, dir, ':');) {
    if (dir.empty()) continue;
    if (!skip.empty() && fs::weakly_canonical(dir, ec) == skip) continue;
    const auto candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  return "";
}

[[noreturn]] void run_real_tool(const ff::Rule& rule, const std::vector<std::string>& args, const fs::path& dir) {
  auto argv_texts = expand(rule.run, args);
  const auto bin = fs::path(read_file(dir / ff::kBinDirFile));
  const auto tool = find_real_tool(argv_texts[0], bin);
  if (tool.empty()) {
    std::fprintf(stderr, "fake program: no real `%s` on PATH\n", argv_texts[0].c_str());
    std::_Exit(127);
  }
  if (rule.stdin_text) {
    const auto path = dir / ("stdin-" + std::to_string(::getpid()));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || !write_all(fd, *rule.stdin_text) || ::lseek(fd, 0, SEEK_SET) != 0) std::_Exit(126);
    ::unlink(path.c_str());
    ::dup2(fd, 0);
    ::close(fd);
  }
  std::vector<char*> argv;
  for (auto& a : argv_texts) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(tool.c_str(), argv.data());
  std::fprintf(stderr, "fake program: cannot run `%s`: %s\n", tool.c_str(), std::strerror(errno));
  std::_Exit(126);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fake_program DATA_DIR [ARGS...]\n");
    return 2;
  }
  const fs::path dir = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);

  ff::Call call;
  call.args = args;
  std::error_code ec;
  call.cwd = fs::current_path(ec).string();
  {
    const std::string text = read_file(dir / ff::kEnvNamesFile);
    ff::Reader names(text);
    if (auto list = names.list()) {
      for (const auto& name : *list) {
        const char* value = std::getenv(name.c_str());
        call.env.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      }
    }
  }

  // Choosing the rule, counting its use and recording the call happen under
  // one lock, so calls running side by side each see a consistent table.
  const int lock = ::open((dir / ff::kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  const auto rules = ff::get_rules(read_file(dir / ff::kRulesFile));
  std::optional<ff::Rule> chosen;
  for (std::size_t i = rules.size(); i-- > 0;) {
    if (!ff::rule_matches(rules[i], args)) continue;
    if (rules[i].times >= 0) {
      const long used = used_count(dir, i);
      if (used >= rules[i].times) continue;
      set_used_count(dir, i, used + 1);
    }
    chosen = rules[i];
    break;
  }
  std::string record;
  ff::put_call(record, call);
  append_file(dir / ff::kCallsFile, record);
  if (lock >= 0) ::close(lock);

  if (!chosen) {
    const auto name = dir.filename().string();
    std::fprintf(stderr, "fake %s: no answer for:%s\n", name.c_str(), describe(args).c_str());
    return 99;
  }
  if (chosen->sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(chosen->sleep_ms));
  write_all(1, chosen->stdout_text);
  write_all(2, chosen->stderr_text);
  if (!chosen->run.empty()) run_real_tool(*chosen, args, dir);
  return chosen->code;
}
