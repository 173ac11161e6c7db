/*
 * Picks the system's name at compile time; an unlisted system reports "unix".
 */
#include "platform/os_name.hpp"

namespace kest {

std::string_view platform_os_name() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "macos";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unix";
#endif
}

}  // namespace kest
