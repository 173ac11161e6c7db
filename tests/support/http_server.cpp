/*
 * Runs a Python HTTP server as a child process for as long as the object lives. The constructor
 * waits until the child has printed its port to a pipe, so url() works at once, and the destructor
 * stops and reaps it. Requests are read back from the log file named to the child.
 */
#include "support/http_server.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/sandbox.hpp"

namespace kest::test {

LoopbackHttpServer::LoopbackHttpServer(std::filesystem::path request_log) : log_(std::move(request_log)) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  const std::string script = KEST_TEST_SUPPORT_DIR "/http_server.py";
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execlp("python3", "python3", script.c_str(), log_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent's write end is closed by now, so a child that dies early ends the input; the empty
  // line then fails in std::stoi.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  try {
    port_ = std::stoi(line);
  } catch (...) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the loopback HTTP server did not start");
  }
}

LoopbackHttpServer::~LoopbackHttpServer() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string LoopbackHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> LoopbackHttpServer::requests() const {
  std::vector<std::string> out;
  const std::string text = read_file(log_);
  std::size_t start = 0;
  // A last line without its line feed yet is left out.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

}  // namespace kest::test
