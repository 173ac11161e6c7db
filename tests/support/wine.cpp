/*
 * Tells wine from Windows by an export of the loaded ntdll, looked up once per process; other
 * platforms answer false.
 */
#include "support/wine.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kest::test {

bool running_under_wine() {
#ifdef _WIN32
  static const bool wine = [] {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
#else
  return false;
#endif
}

}  // namespace kest::test
