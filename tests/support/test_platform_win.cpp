#include "support/test_platform.hpp"

#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <functional>
#include <mutex>
#include <vector>

#include "proc/win_command_line.hpp"
#include "support/wine.hpp"

namespace kest::test {

namespace {

std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

// _wputenv_s changes the process's environment block as well as the C
// run-time's copies, so both GetEnvironmentVariableW and getenv see it; an
// empty value would remove the variable there, so the block is set directly
// afterwards to keep an empty value set.
void set_env_var(const std::string& name, const std::string& value) {
  const auto n = wide(name);
  const auto v = wide(value);
  ::_wputenv_s(n.c_str(), v.c_str());
  ::SetEnvironmentVariableW(n.c_str(), v.c_str());
}

void unset_env_var(const std::string& name) {
  const auto n = wide(name);
  ::_wputenv_s(n.c_str(), L"");
  ::SetEnvironmentVariableW(n.c_str(), nullptr);
}

std::optional<std::string> get_env_var(const std::string& name) {
  const auto n = wide(name);
  ::SetLastError(ERROR_SUCCESS);
  const DWORD size = ::GetEnvironmentVariableW(n.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(n.c_str(), value.data(), size));
  return narrow(value);
}

std::vector<std::string> env_var_names() {
  std::vector<std::string> names;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return names;
  for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
    const std::wstring_view entry(e);
    if (entry.starts_with(L'=')) continue;  // a drive's current folder, not a variable
    names.push_back(narrow(entry.substr(0, entry.find(L'='))));
  }
  ::FreeEnvironmentStringsW(block);
  return names;
}

long test_process_id() { return static_cast<long>(::GetCurrentProcessId()); }

bool process_still_runs(long pid) { return !process_ends_within(pid, std::chrono::seconds(60)); }

bool process_ends_within(long pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return true;
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return true;
  const bool ended = ::WaitForSingleObject(process, static_cast<DWORD>(limit.count())) != WAIT_TIMEOUT;
  ::CloseHandle(process);
  return ended;
}

void kill_process(long pid) {
  if (pid <= 0) return;
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return;
  ::TerminateProcess(process, 1);
  ::CloseHandle(process);
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(wide(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return narrow(path.native()); }

bool is_program_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  auto ext = path.extension().wstring();
  for (auto& c : ext) c = static_cast<wchar_t>(std::towlower(c));
  return ext == L".exe" || ext == L".cmd" || ext == L".bat" || ext == L".com";
}

namespace {

// The links the host made for this process (under wine), by path.
std::mutex host_links_guard;
std::vector<std::filesystem::path> host_links;

// Starts the host's program `program` (wine runs a host program as it is)
// in `folder`. Wine gives a host program no process handle to wait on, nor
// its exit code: the caller looks for what it does.
bool start_host(const std::wstring& program, const std::vector<std::wstring>& args,
                const std::filesystem::path& folder) {
  if (::GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  std::wstring line = program;
  for (const auto& arg : args) kest::append_win_argument(line, arg);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                        &started))
    return false;
  for (HANDLE h : {started.hProcess, started.hThread})
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  return true;
}

// Whether `done` came true within a bound long enough for a host program
// to start on a loaded machine.
bool comes_true(const std::function<bool()>& done) {
  for (int tries = 0; tries < 2400; ++tries) {
    if (done()) return true;
    ::Sleep(50);
  }
  return done();
}

bool is_there(const std::filesystem::path& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The host's `ln -s TARGET NAME`, in the link's folder. A link that never
// shows would pass a test by skipping it: it is waited for.
bool host_link(const std::filesystem::path& link, const std::string& target) {
  if (!start_host(L"Z:\\bin\\ln", {L"-s", wide(target), link.filename().native()}, link.parent_path()) ||
      !comes_true([&] { return is_there(link); }))
    return false;
  const std::lock_guard<std::mutex> guard(host_links_guard);
  host_links.push_back(link);
  return true;
}

// Whether the host made a link below `folder`, forgetting those it did.
bool forget_host_links_below(const std::filesystem::path& folder) {
  const std::lock_guard<std::mutex> guard(host_links_guard);
  const std::wstring prefix = folder.native() + L"\\";
  return std::erase_if(host_links,
                       [&](const std::filesystem::path& link) { return link.native().starts_with(prefix); }) > 0;
}

}  // namespace

bool make_link(const std::filesystem::path& link, const std::string& target, bool folder) {
  if (running_under_wine()) return host_link(link, target);
  std::wstring to = wide(target);
  for (auto& c : to)
    if (c == L'/') c = L'\\';
  const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  return ::CreateSymbolicLinkW(link.c_str(), to.c_str(), flags) != 0;
}

void remove_tree(const std::filesystem::path& folder) {
  // Asked of the host, which never follows a link and reaches every path.
  const auto host_removes = [&] {
    if (start_host(L"Z:\\bin\\rm", {L"-rf", folder.filename().native()}, folder.parent_path()))
      comes_true([&] { return !is_there(folder); });
  };
  if (running_under_wine() && forget_host_links_below(folder)) return host_removes();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (!ec) return;
  // What the library could not remove: a path longer than it reaches, or
  // a folder that a program run in it still holds as its current folder
  // for a moment after its end. The host removes both under wine; on
  // Windows the folder is tried again for a few seconds.
  if (running_under_wine()) return host_removes();
  for (int tries = 0; tries < 100 && is_there(folder); ++tries) {
    ::Sleep(50);
    std::filesystem::remove_all(folder, ec);
  }
}

}  // namespace kest::test
