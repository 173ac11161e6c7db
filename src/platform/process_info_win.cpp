#include "platform/process_info.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/wide_win.hpp"

// After <windows.h>, which it needs.
#include <shellapi.h>

namespace kest {

std::vector<std::string> process_arguments(int argc, char** argv) {
  // The C run-time's argv is in the ANSI code page, which cannot hold every
  // name; the wide command line can. An unpaired surrogate stays visible:
  // a text option holding one is refused like invalid UTF-8 elsewhere.
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(wtf8_from_wide(wide[i]));
  ::LocalFree(wide);
  return args;
}

long current_process_id() { return static_cast<long>(::GetCurrentProcessId()); }

bool process_is_running(long pid) {
  if (pid <= 0) return false;
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // A process of another user refuses to be opened but exists.
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

// Writing to a pipe whose reader has gone fails on Windows; there is no
// signal to ignore.
void ignore_broken_pipe() {}

// The C runtime's heap is one heap already.
void use_one_heap_for_all_threads() {}

void hold_closed_standard_streams() {
  struct Stream {
    DWORD id;
    std::FILE* file;
    const char* mode;
  };
  const Stream streams[] = {{STD_INPUT_HANDLE, stdin, "rb"}, {STD_OUTPUT_HANDLE, stdout, "wb"},
                            {STD_ERROR_HANDLE, stderr, "wb"}};
  for (const auto& s : streams) {
    const HANDLE h = ::GetStdHandle(s.id);
    if (h == nullptr || h == INVALID_HANDLE_VALUE || ::_fileno(s.file) < 0) {
      (void)std::freopen("NUL", s.mode, s.file);
      continue;
    }
    // The standard streams carry bytes: JSON lines end in "\n" alone, and
    // a ^Z in the hook's input is not the end of it.
    ::_setmode(::_fileno(s.file), _O_BINARY);
  }
}

}  // namespace kest
