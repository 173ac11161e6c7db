#include "support/run_kest.hpp"

#include <windows.h>

#include <cstdint>
#include <functional>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"
#include "support/test_platform.hpp"
#include "platform/wide_win.hpp"
#include "proc/win_command_line.hpp"

namespace kest::test {

namespace {

// A handle closed when it goes out of scope.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

// The run's files live in the temporary folder the test program started
// with, not in a sandbox's: a test may look at what kest leaves in its own.
const std::filesystem::path kScratchDir = std::filesystem::temp_directory_path();

std::filesystem::path scratch_file(const char* what) {
  static int counter = 0;
  return kScratchDir /
         ("kest-" + std::string(what) + "-" + std::to_string(test_process_id()) + "-" + std::to_string(++counter));
}

// A file for a child's standard stream, gone when the last handle on it
// closes; `inheritable` for the child's copy.
HANDLE open_scratch(const std::filesystem::path& path) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

std::string read_from_start(HANDLE h) {
  std::string out;
  if (::SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return out;
  char buf[65536];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

bool write_whole(HANDLE h, const std::string& data) {
  DWORD n = 0;
  return data.empty() || (::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr) && n == data.size());
}

// Hands a console event to the process the way its console does: a thread
// of the process runs the system's control routine, which calls the
// handlers the process registered.
bool send_console_event(HANDLE process, int event) {
  const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
  if (routine == nullptr) return false;
  Handle thread(::CreateRemoteThread(process, nullptr, 0, routine,
                                     reinterpret_cast<void*>(static_cast<std::uintptr_t>(event)), 0, nullptr));
  return thread.h != nullptr;
}

// The binary is started directly (no shell), with its standard input from a
// file or the NUL device and its output streams written to files that go
// away with their last handle, so that nothing but the test's own handles
// reaches it and nothing is left behind. `while_running` is called with the
// process once it runs.
KestRun run_kest_with(const std::vector<std::string>& args, const KestOptions& options,
                      const std::function<void(HANDLE)>& while_running) {
  KestRun run;
  if (!options.wrapper.empty()) {
    ADD_FAILURE() << "run_kest: wrappers are POSIX programs";
    return run;
  }
  // A pipe whose writing end the test holds while kest runs: its reads wait.
  Handle held_writer;
  Handle in;
  if (options.stdin_held_open) {
    HANDLE read_end = nullptr, write_end = nullptr;
    if (::CreatePipe(&read_end, &write_end, nullptr, 0)) {
      in.h = read_end;
      held_writer.h = write_end;
    }
  } else {
    in.h = options.stdin_text ? open_scratch(scratch_file("stdin"))
                              : ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, 0, nullptr);
  }
  Handle out(open_scratch(scratch_file("stdout")));
  Handle err(open_scratch(scratch_file("stderr")));
  if (in.h == INVALID_HANDLE_VALUE || out.h == INVALID_HANDLE_VALUE || err.h == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "run_kest: cannot open the standard stream files (error " << ::GetLastError() << ")";
    return run;
  }
  if (options.stdin_text && !options.stdin_held_open && (!write_whole(in.h, *options.stdin_text) ||
                             ::SetFilePointer(in.h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)) {
    ADD_FAILURE() << "run_kest: cannot write the standard input file";
    return run;
  }
  // Only the child's copy of NUL needs to be inheritable.
  ::SetHandleInformation(in.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  const std::filesystem::path binary = path_from_utf8(KEST_BINARY);
  std::vector<std::wstring> words = {binary.native()};
  // An argument may hold an unpaired surrogate in the three-byte form that
  // kest.exe's own reading of its command line gives it.
  for (const auto& a : args) words.push_back(wide_from_wtf8(a));
  std::wstring line = win_command_line(words);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in.h;
  si.hStdOutput = out.h;
  si.hStdError = err.h;
  PROCESS_INFORMATION pi{};
  const std::wstring cwd = options.cwd ? options.cwd->native() : std::wstring();
  if (!::CreateProcessW(binary.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        options.cwd ? cwd.c_str() : nullptr, &si, &pi)) {
    ADD_FAILURE() << "run_kest: cannot start " << KEST_BINARY << " (error " << ::GetLastError() << ")";
    return run;
  }
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  if (while_running) while_running(pi.hProcess);
  if (::WaitForSingleObject(pi.hProcess, 120'000) != WAIT_OBJECT_0) {
    ::TerminateProcess(pi.hProcess, 1);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    ADD_FAILURE() << "run_kest: kest did not end within 120 s";
  }
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  run.code = static_cast<int>(code);
  run.stdout_text = read_from_start(out.h);
  run.stderr_text = read_from_start(err.h);
  return run;
}

}  // namespace

KestRun run_kest(const std::vector<std::string>& args, const KestOptions& options) {
  return run_kest_with(args, options, nullptr);
}

std::vector<std::pair<int, std::string>> stop_signals() {
  return {{CTRL_C_EVENT, "CTRL_C_EVENT"}, {CTRL_BREAK_EVENT, "CTRL_BREAK_EVENT"}, {CTRL_CLOSE_EVENT, "CTRL_CLOSE_EVENT"}};
}

KestRun run_kest_signalled(const std::vector<std::string>& args, const std::function<bool()>& ready, int signal,
                           const KestOptions& options) {
  return run_kest_with(args, options, [&](HANDLE process) {
    // Only a bound on a run that never gets there: the test fails then.
    for (int i = 0; i < 24'000; ++i) {
      if (::WaitForSingleObject(process, 10) == WAIT_OBJECT_0) break;
      if (!ready()) continue;
      if (!send_console_event(process, signal)) ADD_FAILURE() << "cannot hand kest the console event " << signal;
      return;
    }
    ADD_FAILURE() << "kest ended before it was ready to be stopped, or never got there";
  });
}

}  // namespace kest::test
