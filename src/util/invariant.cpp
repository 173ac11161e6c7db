/*
 * Flushes pending output, writes the message, then ends the process without running destructors or
 * exit handlers.
 */
#include "util/invariant.hpp"

#include <cstdio>
#include <cstdlib>

namespace kest {

void invariant_stop(std::string_view message) {
  std::fflush(stdout);
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace kest
