#include "support/run_kest.hpp"

#include <windows.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"
#include "support/test_platform.hpp"
#include "support/win_command_line.hpp"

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

std::filesystem::path scratch_file(const char* what) {
  static int counter = 0;
  return std::filesystem::temp_directory_path() /
         ("kest-" + std::string(what) + "-" + std::to_string(test_process_id()) + "-" + std::to_string(++counter));
}

// An inheritable handle on `path`, for a child's standard stream.
HANDLE open_inheritable(const std::filesystem::path& path, bool for_writing) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(path.c_str(), for_writing ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       for_writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// The binary is started directly (no shell), with its standard input from a
// file or the NUL device and its output streams written to files, so that
// nothing but the test's own handles reaches it.
KestRun run_kest(const std::vector<std::string>& args, const KestOptions& options) {
  KestRun run;
  if (!options.wrapper.empty()) {
    ADD_FAILURE() << "run_kest: wrappers are POSIX programs";
    return run;
  }
  const auto in_file = scratch_file("stdin");
  const auto out_file = scratch_file("stdout");
  const auto err_file = scratch_file("stderr");
  {
    std::ofstream in(in_file, std::ios::binary);
    if (options.stdin_text) in << *options.stdin_text;
  }
  {
    Handle in(open_inheritable(options.stdin_text ? in_file : std::filesystem::path(L"NUL"), false));
    Handle out(open_inheritable(out_file, true));
    Handle err(open_inheritable(err_file, true));
    if (in.h == INVALID_HANDLE_VALUE || out.h == INVALID_HANDLE_VALUE || err.h == INVALID_HANDLE_VALUE) {
      ADD_FAILURE() << "run_kest: cannot open the standard stream files (error " << ::GetLastError() << ")";
      return run;
    }
    const std::filesystem::path binary = path_from_utf8(KEST_BINARY);
    std::vector<std::wstring> words = {binary.native()};
    for (const auto& a : args) words.push_back(path_from_utf8(a).native());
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
    if (::WaitForSingleObject(pi.hProcess, 120'000) != WAIT_OBJECT_0) {
      ::TerminateProcess(pi.hProcess, 1);
      ::WaitForSingleObject(pi.hProcess, INFINITE);
      ADD_FAILURE() << "run_kest: kest did not end within 120 s";
    }
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    run.code = static_cast<int>(code);
  }
  run.stdout_text = read_file(out_file);
  run.stderr_text = read_file(err_file);
  std::error_code ec;
  for (const auto& path : {in_file, out_file, err_file}) std::filesystem::remove(path, ec);
  return run;
}

}  // namespace kest::test
