#include "platform/process_info.hpp"

#include "platform/wide_win.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <shellapi.h>

namespace kest {

std::vector<std::string> process_arguments(int argc, char** argv) {
  // The C run-time's argv is in the ANSI code page, which cannot hold every
  // name; the wide command line can.
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(to_utf8(wide[i]));
  ::LocalFree(wide);
  return args;
}

long current_process_id() { return static_cast<long>(::GetCurrentProcessId()); }

// Writing to a pipe whose reader has gone fails on Windows; there is no
// signal to ignore.
void ignore_broken_pipe() {}

void hold_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::_get_osfhandle(fd) != -1) continue;
    const int held = ::_open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (held >= 0 && held != fd) {
      ::_dup2(held, fd);
      ::_close(held);
    }
  }
  // The standard streams carry bytes: JSON lines end in "\n" alone, and a
  // ^Z in the hook's input is not the end of it.
  ::_setmode(0, _O_BINARY);
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
}

}  // namespace kest
