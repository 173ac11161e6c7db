#pragma once
// A loopback HTTP server for tests of programs that fetch addresses (curl):
// tests/support/http_server.py run by python3 on 127.0.0.1 and a free port.
// /ok answers 200, /missing 404, /busy 429, /moved redirects to /missing.
// Stopped when the object goes away.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kest::test {

class LoopbackHttpServer {
 public:
  // Requests are logged to `request_log` (path, tab, User-Agent per line).
  explicit LoopbackHttpServer(std::filesystem::path request_log);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // "http://127.0.0.1:{port}{path}".
  std::string url(std::string_view path) const;
  // The requests so far, one "path\tUser-Agent" entry each.
  std::vector<std::string> requests() const;

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace kest::test
