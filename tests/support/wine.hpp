#pragma once
// Tests of the Windows build run under wine here. A test that needs what
// wine cannot give (a console window without a display, a Windows git or
// npm) skips under wine only, naming what is missing, and still runs on
// Windows itself:
//
//   TEST(Login, OpensAWindow) {
//     KEST_SKIP_UNDER_WINE("no console window can open without a display");
//     ...
//   }

#include <gtest/gtest.h>

namespace kest::test {

// True when this process is a Windows program running under wine (ntdll
// exports `wine_get_version` there and nowhere else).
bool running_under_wine();

}  // namespace kest::test

#define KEST_SKIP_UNDER_WINE(reason)                     \
  do {                                                   \
    if (::kest::test::running_under_wine())              \
      GTEST_SKIP() << "under wine: " << (reason);        \
  } while (false)
