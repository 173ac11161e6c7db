/*
 * Runs verdaccio as a child process for the life of one object. The constructor drives start():
 * pick a port, write the config, fork, poll until a connection succeeds, then register a user with
 * the real curl and keep the token from the answer. A positive pid_ marks the registry as up;
 * stop() and an early exit set it back to -1. write_npmrc() and forward_curl() use the port, token
 * and curl path that start() stored, so they need a running registry.
 */
#include "support/local_npm_registry.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "proc/proc.hpp"
#include "settings.hpp"
#include "util/json.hpp"

namespace kest::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUser = "kest-test";
// Node starts slowly on a loaded machine; the wait is bounded all the same.
constexpr auto kStartLimit = 120s;

// A port that was free a moment ago (the kernel's pick for port 0).
int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  // Stays 0 when bind or getsockname fails, which start() takes as no port.
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// A completed TCP connect is enough; no request is sent. A socket that cannot be made counts as
// not listening yet, so start() polls again until its deadline.
bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::string random_hex(std::size_t n) {
  std::random_device rd;
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back("0123456789abcdef"[rd() % 16]);
  return out;
}

// A YAML single-quoted scalar.
std::string yaml_quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    out.push_back(c);
    // YAML escapes a quote by doubling it: it's becomes 'it''s'.
    if (c == '\'') out.push_back('\'');
  }
  return out + "'";
}

// The size check keeps the unsigned subtraction from wrapping. With n = 600, a text of 1000 bytes
// yields its last 600 and one of 200 comes back whole.
std::string tail_of(const std::string& text, std::size_t n) {
  return text.size() <= n ? text : text.substr(text.size() - n);
}

}  // namespace

bool fixture_required() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

fs::path real_program(const Sandbox& box, const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (true) {
    const auto colon = rest.find(':');
    const fs::path dir(std::string(rest.substr(0, colon)));
    std::error_code ec;
    // equivalent() compares the folders themselves, so a symlink to the bin folder is passed over
    // too. For a folder that does not exist it returns false instead of throwing, and access()
    // then rejects the entry.
    if (!dir.empty() && !fs::equivalent(dir, box.bin_dir(), ec) && ::access((dir / name).c_str(), X_OK) == 0)
      return dir / name;
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

LocalNpmRegistry::LocalNpmRegistry(const Sandbox& box) : dir_(box.root() / "verdaccio") {
  // A port taken between the pick and the start gives another try.
  for (int attempt = 0; attempt < 3 && !running(); ++attempt) {
    if (start(box)) break;
    // start() can fail with the child still alive, for instance when no token came, so it is ended
    // before the next attempt overwrites pid_.
    stop();
  }
  if (running()) reason_.clear();
}

LocalNpmRegistry::~LocalNpmRegistry() { stop(); }

bool LocalNpmRegistry::start(const Sandbox& box) {
  const fs::path program = KEST_TEST_VERDACCIO;
  if (::access(program.c_str(), X_OK) != 0) {
    reason_ = "verdaccio is not installed at " + program.string() + "; run scripts/verdaccio.sh";
    return false;
  }
  real_curl_ = real_program(box, "curl");
  if (real_curl_.empty()) {
    reason_ = "curl is not installed";
    return false;
  }
  port_ = free_loopback_port();
  if (port_ == 0) {
    reason_ = "no free loopback port";
    return false;
  }
  fs::create_directories(dir_);
  const fs::path config = dir_ / "config.yaml";
  const fs::path log = dir_ / "verdaccio.log";
  std::ofstream(config) << "storage: " << yaml_quote((dir_ / "storage").string()) << "\n"
                        << "auth:\n  htpasswd:\n    file: " << yaml_quote((dir_ / "htpasswd").string()) << "\n"
                        << "uplinks: {}\n"
                        << "packages:\n  '**':\n    access: $authenticated\n    publish: $authenticated\n"
                        << "    unpublish: $authenticated\n"
                        << "web:\n  enable: false\n"
                        << "log: { type: stdout, format: pretty, level: warn }\n";

  const std::string listen = "127.0.0.1:" + std::to_string(port_);
  pid_ = ::fork();
  if (pid_ < 0) {
    reason_ = "fork failed";
    return false;
  }
  // Parent and child both call setpgid, so the group exists whichever runs first and stop() can
  // signal it as a whole. A failed exec ends the child with 127, which the parent sees as an exit
  // while starting.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    if (in >= 0) ::dup2(in, STDIN_FILENO);
    ::execl(program.c_str(), program.c_str(), "--config", config.c_str(), "--listen", listen.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);

  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (!accepts_connections(port_)) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has reaped the child, so the id is dropped: stop() must not signal a group that is
      // no longer ours.
      pid_ = -1;
      reason_ = "verdaccio exited while starting: " + tail_of(read_file(log), 600);
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      reason_ = "verdaccio did not listen on " + listen + " within 120 s: " + tail_of(read_file(log), 600);
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }

  // A fresh user; the answer carries its token.
  const fs::path body = dir_ / "user.json";
  std::ofstream(body) << json_dump_compact(Json{{"name", kUser}, {"password", random_hex(32)}});
  Cmd add_user = cmd_new(real_curl_.string(), {"-sS", "--max-time", "30", "-X", "PUT", "-H",
                                               "Content-Type: application/json", "--data-binary",
                                               "@" + body.string(), base() + "/-/user/org.couchdb.user:" + kUser});
  auto answer = proc_run(add_user, Logger{"test", "verdaccio", std::nullopt});
  const auto parsed = answer && answer->succeeded() ? json_parse(answer->stdout_text) : std::nullopt;
  // curl without --fail also succeeds on an HTTP error status, so the token itself is the proof.
  // The object check has to precede the key lookup.
  if (!parsed || !parsed->is_object() || !parsed->contains("token") || !(*parsed)["token"].is_string()) {
    reason_ = "verdaccio did not give the test user a token" +
              (answer ? ": " + tail_of(answer->stdout_text + answer->stderr_text, 300) : "");
    return false;
  }
  token_ = (*parsed)["token"].get<std::string>();
  std::ofstream(dir_ / "auth-header") << "Authorization: Bearer " << token_ << "\n";
  return true;
}

void LocalNpmRegistry::stop() {
  // Makes a second call do nothing and keeps kill() off other processes: -pid_ would mean the
  // caller's own group for 0 and process 1 for -1.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  pid_ = -1;
}

std::string LocalNpmRegistry::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

// npm looks up a token by the registry's address without the scheme, so both lines must name the
// same host and port.
void LocalNpmRegistry::write_npmrc(const fs::path& folder) const {
  std::ofstream(folder / ".npmrc") << "registry=" << base() << "/\n"
                                   << "//127.0.0.1:" << port_ << "/:_authToken=" << token_ << "\n";
}

FakeProgram LocalNpmRegistry::forward_curl(const Sandbox& box) const {
  // Rewrites the public base in any argument; only a forwarded request gets
  // the test user's header, read by curl from a file.
  const std::string script =
      "pub=$1 loc=$2 hdr=$3 curl=$4; shift 4; n=$#; fwd=no\n"
      "while [ \"$n\" -gt 0 ]; do a=$1; shift; n=$((n - 1))\n"
      "  case \"$a\" in \"$pub\"|\"$pub\"/*) a=\"$loc${a#\"$pub\"}\"; fwd=yes;; esac\n"
      "  set -- \"$@\" \"$a\"\n"
      "done\n"
      "if [ $fwd = yes ]; then exec \"$curl\" -H \"@$hdr\" \"$@\"; fi\n"
      "exec \"$curl\" \"$@\"\n";
  FakeProgram curl = box.install_fake("curl");
  // The second sh becomes $0, so the public base is $1. Each round of the loop moves one argument
  // from the front to the back, so after n rounds the original order is restored. The public base
  // followed by /foo becomes base() followed by /foo; a longer host name that merely begins with
  // the base does not match.
  curl.otherwise({.run = {"sh", "-c", script, "sh", std::string(settings::npm_registry_base), base(),
                          (dir_ / "auth-header").string(), real_curl_.string(), "{args}"}});
  return curl;
}

}  // namespace kest::test
