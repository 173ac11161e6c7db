#include "proc/child.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cwctype>
#include <thread>

#include "platform/path_text.hpp"
#include "platform/private_acl_win.hpp"
#include "platform/wide_win.hpp"
#include "proc/spawn_win.hpp"
#include "proc/win_command_line.hpp"

namespace kest::child {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

std::function<int()>& wait_fault() {
  static std::function<int()> fault;
  return fault;
}

}  // namespace

ChildFailure io_failure(std::error_code ec) { return {ChildFailure::Kind::io, ec}; }
ChildFailure io_failure(std::errc e) { return io_failure(std::make_error_code(e)); }
ChildFailure last_failure() { return io_failure(last_win_error()); }

// ---------------------------------------------------------------------------
// Program lookup: the tool's own folder, the system folder, the Windows
// folder, then PATH; ".exe" is appended to a name without an extension.

std::wstring system_folder() {
  wchar_t buf[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(buf, n) : std::wstring();
}

std::wstring windows_folder() {
  wchar_t buf[MAX_PATH];
  const UINT n = ::GetSystemWindowsDirectoryW(buf, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(buf, n) : std::wstring();
}

std::wstring own_folder() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.assign(buf.size() * 2, L'\0');
  }
  return fs::path(buf).parent_path().native();
}

bool is_file(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool has_separator(std::wstring_view name) { return name.find_first_of(L"/\\:") != std::wstring_view::npos; }

bool has_extension(const fs::path& name) { return name.filename().native().find(L'.') != std::wstring::npos; }

std::optional<fs::path> find_program(const std::string& program) {
  if (program.empty()) return std::nullopt;
  const fs::path name = path_from_utf8(program);
  fs::path with_exe = name;
  if (!has_extension(name)) with_exe += L".exe";
  if (has_separator(name.native())) {
    // A path: a relative one names a place under the tool's current folder.
    std::error_code ec;
    for (const fs::path& candidate : {name, with_exe}) {
      const fs::path full = fs::absolute(candidate, ec);
      if (!ec && is_file(full)) return full;
    }
    return std::nullopt;
  }
  std::vector<std::wstring> folders{own_folder(), system_folder(), windows_folder()};
  if (auto path = ::GetEnvironmentVariableW(L"PATH", nullptr, 0); path > 0) {
    std::wstring value(path, L'\0');
    value.resize(::GetEnvironmentVariableW(L"PATH", value.data(), path));
    std::size_t from = 0;
    while (from <= value.size()) {
      std::size_t to = value.find(L';', from);
      if (to == std::wstring::npos) to = value.size();
      std::wstring folder = value.substr(from, to - from);
      // Quotes may surround an entry that holds a ";".
      std::erase(folder, L'"');
      // An empty entry would silently mean the current folder.
      if (!folder.empty()) folders.push_back(std::move(folder));
      from = to + 1;
    }
  }
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    const fs::path candidate = fs::path(folder) / with_exe;
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

bool is_batch_file(const fs::path& path) {
  std::wstring ext = path.extension().native();
  for (auto& c : ext) c = static_cast<wchar_t>(std::towlower(c));
  return ext == L".cmd" || ext == L".bat";
}

// ---------------------------------------------------------------------------
// Command lines.

// One argument for a batch file: the command interpreter reads the line
// first, so every character it treats specially is kept inside quotes, a
// quote is doubled, and "%" is written so that no %NAME% can expand.
// A line break cannot be passed: it would end the command.
bool append_batch_arg(std::wstring& line, std::wstring_view arg) {
  if (arg.find_first_of(L"\r\n") != std::wstring_view::npos) return false;
  static constexpr std::wstring_view kUnquoted = L"#$*+-./:?@\\_";
  bool quote = arg.empty() || arg.back() == L'\\';
  for (wchar_t c : arg) {
    const bool ascii = c < 0x80;
    const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                       kUnquoted.find(c) != std::wstring_view::npos;
    if ((ascii && !plain) || std::iswcntrl(c)) quote = true;
  }
  if (quote) line.push_back(L'"');
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else {
      if (c == L'"') {
        line.append(backslashes, L'\\');
        line.push_back(L'"');
      } else if (c == L'%') {
        // "%" then the empty expansion %cd:~,% keeps a following NAME% from
        // being read as a variable.
        line += L"%%cd:~,";
      }
      backslashes = 0;
    }
    line.push_back(c);
  }
  if (quote) {
    line.append(backslashes, L'\\');
    line.push_back(L'"');
  }
  return true;
}

struct Launch {
  std::wstring application;  // the file CreateProcessW starts
  std::wstring command_line;
};

std::optional<Launch> launch_of(const fs::path& program, const std::vector<std::string>& args) {
  Launch launch;
  if (is_batch_file(program)) {
    // A batch file runs in the command interpreter, which gets the whole
    // line after /c between one pair of quotes; /d skips AutoRun commands.
    const std::wstring system = system_folder();
    if (system.empty()) return std::nullopt;
    launch.application = system + L"\\cmd.exe";
    launch.command_line = L"cmd.exe /e:ON /v:OFF /d /c \"\"" + program.native() + L"\"";
    for (const auto& arg : args) {
      launch.command_line.push_back(L' ');
      if (!append_batch_arg(launch.command_line, to_wide(arg))) return std::nullopt;
    }
    launch.command_line.push_back(L'"');
    return launch;
  }
  launch.application = program.native();
  append_win_argument(launch.command_line, program.native());
  for (const auto& arg : args) append_win_argument(launch.command_line, to_wide(arg));
  return launch;
}

// ---------------------------------------------------------------------------
// Environment.

bool same_name(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The name of an entry "NAME=value"; entries such as "=C:=C:\x" keep their
// leading "=" in the name.
std::wstring_view name_of(std::wstring_view entry) { return entry.substr(0, entry.find(L'=', 1)); }

// The child's environment block: the tool's own, without the removed names,
// then the set pairs (names compare without regard to case, as Windows
// does), sorted as CreateProcessW expects.
std::wstring environment_block(const ChildRequest& request) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) {
      const std::wstring_view entry(p);
      const auto name = name_of(entry);
      const bool removed = std::any_of(request.env_remove.begin(), request.env_remove.end(),
                                       [&](const std::string& r) { return same_name(name, to_wide(r)); });
      if (!removed) entries.emplace_back(entry);
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : request.env_set) {
    const std::wstring wname = to_wide(name);
    std::erase_if(entries, [&](const std::wstring& e) { return same_name(name_of(e), wname); });
    entries.push_back(wname + L"=" + to_wide(value));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const auto na = name_of(a);
    const auto nb = name_of(b);
    return ::CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(), static_cast<int>(nb.size()),
                                  TRUE) == CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out.push_back(L'\0');
  }
  if (entries.empty()) out.push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

// Texts that cannot reach a child unchanged (an embedded NUL, an environment
// name holding "=") are refused rather than cut short.
bool request_is_passable(const ChildRequest& request) {
  auto clean = [](std::string_view s) { return s.find('\0') == std::string_view::npos; };
  if (!clean(request.program)) return false;
  if (!std::all_of(request.args.begin(), request.args.end(), clean)) return false;
  if (request.cwd && request.cwd->native().find(L'\0') != std::wstring::npos) return false;
  for (const auto& [name, value] : request.env_set)
    if (name.empty() || name.find('=') != std::string::npos || !clean(name) || !clean(value)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Starting.

// Creates the child suspended, so that it can be put into a job before it
// runs. `inherit` lists the handles it gets (and only those); with none it
// inherits nothing.
std::variant<Started, ChildFailure> create_process(const ChildRequest& request, const fs::path& program,
                                                   DWORD flags, const std::vector<HANDLE>& inherit,
                                                   const STARTUPINFOW& base) {
  const auto launch = launch_of(program, request.args);
  if (!launch) return io_failure(std::errc::invalid_argument);
  std::wstring command_line = launch->command_line;
  std::wstring env = environment_block(request);

  STARTUPINFOEXW info{};
  info.StartupInfo = base;
  info.StartupInfo.cb = sizeof info;
  std::vector<unsigned char> attribute_buffer;
  if (!inherit.empty()) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attribute_buffer.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
    if (::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, const_cast<HANDLE*>(inherit.data()),
                                      inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
        info.lpAttributeList = list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
      } else {
        ::DeleteProcThreadAttributeList(list);
      }
    }
  }
  PROCESS_INFORMATION pi{};
  const BOOL ok = ::CreateProcessW(launch->application.c_str(), command_line.data(), nullptr, nullptr,
                                   inherit.empty() ? FALSE : TRUE, flags | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                                   env.data(), request.cwd ? request.cwd->c_str() : nullptr,
                                   &info.StartupInfo, &pi);
  const DWORD error = ::GetLastError();
  if (info.lpAttributeList != nullptr) ::DeleteProcThreadAttributeList(info.lpAttributeList);
  if (!ok) {
    // The system refused the program itself (or its working folder).
    ChildFailure failure = io_failure(win_error(error));
    failure.program = program;
    return failure;
  }
  return Started{Handle(pi.hProcess), Handle(pi.hThread)};
}

// Whether the child has ended: 1 yes, 0 no, -1 when it cannot be asked
// (the error is set).
int try_wait(HANDLE process, std::error_code& error) {
  if (auto& fault = wait_fault()) {
    if (int err = fault()) {
      error = std::error_code(err, std::generic_category());
      return -1;
    }
  }
  switch (::WaitForSingleObject(process, 0)) {
    case WAIT_OBJECT_0:
      return 1;
    case WAIT_TIMEOUT:
      return 0;
    default:
      error = last_win_error();
      return -1;
  }
}

int exit_code_of(HANDLE process) {
  DWORD code = 1;
  if (!::GetExitCodeProcess(process, &code)) return 1;
  return static_cast<int>(code);
}

Handle make_child_job() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  // Without the limit the job still serves the kill at the deadline.
  ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

namespace {

// ---------------------------------------------------------------------------
// Output pipes: overlapped reads of both pipes from the one thread that
// also watches the child, the same behaviour as a reader thread per pipe
// without a thread that could be left behind on any road.

class OutputPipe {
 public:
  explicit OutputPipe(std::size_t kept) : data_(kept) {}
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;
  ~OutputPipe() { close(); }

  // Makes the pipe; `write_end` is the inheritable end for the child.
  std::error_code open(Handle& write_end) {
    static std::atomic<unsigned> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\kest-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++) + L"-" + std::to_wstring(::GetTickCount64());
    HANDLE read = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                     kChunk, kChunk, 0, private_security_attributes());
    if (read == INVALID_HANDLE_VALUE) return last_win_error();
    read_ = Handle(read);
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE write = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
    if (write == INVALID_HANDLE_VALUE) return last_win_error();
    write_end = Handle(write);
    event_ = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event_) return last_win_error();
    buffer_.resize(kChunk);
    return {};
  }

  bool is_open() const { return static_cast<bool>(read_); }
  HANDLE event() const { return event_.get(); }
  bool pending() const { return pending_; }

  // Starts reads until one stays pending or the pipe ends; what completes at
  // once is taken in.
  void start_read() {
    while (read_ && !pending_) {
      ::ResetEvent(event_.get());
      overlapped_ = OVERLAPPED{};
      overlapped_.hEvent = event_.get();
      DWORD got = 0;
      if (::ReadFile(read_.get(), buffer_.data(), kChunk, &got, &overlapped_)) {
        // Completed at once; the result is taken from the overlapped record.
        if (!::GetOverlappedResult(read_.get(), &overlapped_, &got, FALSE)) {
          end();
          return;
        }
        data_.append(buffer_.data(), got);
        continue;
      }
      if (::GetLastError() == ERROR_IO_PENDING) {
        pending_ = true;
        return;
      }
      end();  // the end of the stream, or an error: what was read is kept
    }
  }

  // Takes the result of a pending read that has completed, then reads on.
  void complete() {
    if (!pending_) return;
    DWORD got = 0;
    if (!::GetOverlappedResult(read_.get(), &overlapped_, &got, FALSE)) {
      if (::GetLastError() == ERROR_IO_INCOMPLETE) return;
      pending_ = false;
      end();
      return;
    }
    pending_ = false;
    data_.append(buffer_.data(), got);
    start_read();
  }

  // Cancels a pending read and waits for the system to let go of the
  // buffer, then closes the pipe.
  void close() {
    if (pending_) {
      ::CancelIoEx(read_.get(), &overlapped_);
      DWORD got = 0;
      if (::GetOverlappedResult(read_.get(), &overlapped_, &got, TRUE)) data_.append(buffer_.data(), got);
      pending_ = false;
    }
    read_.reset();
  }

  CapturedStream take() { return data_.take(); }

 private:
  static constexpr DWORD kChunk = 64 * 1024;

  void end() { read_.reset(); }

  Handle read_;
  Handle event_;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
  std::vector<char> buffer_;
  OutputCapture data_;
};

// Waits until output arrives on a pipe, the child ends (when `process` is
// given), a signal comes (when `wake` is given) or `timeout` passes; then
// takes in what arrived. False when the wait itself failed.
bool pump(OutputPipe (&pipes)[2], HANDLE process, milliseconds timeout, std::error_code& error, HANDLE wake = nullptr) {
  HANDLE handles[4];
  DWORD n = 0;
  for (auto& pipe : pipes)
    if (pipe.pending()) handles[n++] = pipe.event();
  if (process != nullptr) handles[n++] = process;
  if (wake != nullptr) handles[n++] = wake;
  if (n == 0) {
    std::this_thread::sleep_for(timeout);
    return true;
  }
  const DWORD r = ::WaitForMultipleObjects(n, handles, FALSE, static_cast<DWORD>(std::max<long long>(timeout.count(), 0)));
  if (r == WAIT_FAILED) {
    error = last_win_error();
    return false;
  }
  for (auto& pipe : pipes) pipe.complete();
  return true;
}

milliseconds until(Clock::time_point end, milliseconds cap) {
  const auto left = std::chrono::ceil<milliseconds>(end - Clock::now());
  return std::clamp(left, milliseconds(0), cap);
}

// CreateProcessW takes a command line of at most 32767 characters with its
// final NUL; the command interpreter that runs a batch file reads at most
// 8191 of them.
constexpr std::size_t kCommandLineChars = 32767;
constexpr std::size_t kBatchLineChars = 8191;

}  // namespace

std::optional<fs::path> locate_program(const std::string& program) { return find_program(program); }

std::optional<std::string> command_too_long(const ChildRequest& request) {
  // A program not found is judged as an ordinary one: its start reports it.
  const auto program = find_program(request.program);
  const fs::path path = program ? *program : path_from_utf8(request.program);
  const bool batch = program && is_batch_file(*program);
  const auto launch = launch_of(path, request.args);
  if (!launch) return std::nullopt;  // refused when started, for another reason
  const std::size_t limit = batch ? kBatchLineChars : kCommandLineChars;
  if (launch->command_line.size() + 1 <= limit) return std::nullopt;
  return std::string(batch ? "a batch file's command line" : "a command line") + " holds at most " +
         std::to_string(limit - 1) + " characters";
}

std::variant<CapturedRun, ChildFailure> run_captured(const ChildRequest& request, Clock::time_point deadline) {
  if (!request_is_passable(request)) return io_failure(std::errc::invalid_argument);
  const auto program = request.found ? request.found : find_program(request.program);
  if (!program) return ChildFailure{ChildFailure::Kind::not_found, {}};

  OutputPipe pipes[2] = {OutputPipe(request.output_kept), OutputPipe(request.output_kept)};
  Handle out_write, err_write;
  if (auto ec = pipes[0].open(out_write)) return io_failure(ec);
  if (auto ec = pipes[1].open(err_write)) return io_failure(ec);
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!null_in) return last_failure();

  // The job holds the child and everything it starts, so that a kill at the
  // deadline or for a signal reaches them all, and so does the tool's end.
  Handle job = make_child_job();
  if (!job) return last_failure();

  STARTUPINFOW base{};
  base.dwFlags = STARTF_USESTDHANDLES;
  base.hStdInput = null_in.get();
  base.hStdOutput = out_write.get();
  base.hStdError = err_write.get();
  // No console window of its own, even when the tool has none.
  auto created = create_process(request, *program, CREATE_NO_WINDOW,
                                {null_in.get(), out_write.get(), err_write.get()}, base);
  out_write.reset();
  err_write.reset();
  null_in.reset();
  if (auto* failure = std::get_if<ChildFailure>(&created)) return *failure;
  auto& child = std::get<Started>(created);
  // Outside a job of our own (an older system that refuses nested jobs),
  // the kill reaches the child alone.
  const bool in_job = ::AssignProcessToJobObject(job.get(), child.process.get());
  if (::ResumeThread(child.thread.get()) == static_cast<DWORD>(-1)) {
    const auto error = last_win_error();
    ::TerminateProcess(child.process.get(), 1);
    return io_failure(error);
  }
  child.thread.reset();

  auto kill = [&] {
    if (!in_job || !::TerminateJobObject(job.get(), 1)) ::TerminateProcess(child.process.get(), 1);
  };
  // Any failure from here on must not leave the child (or what it started)
  // running behind us.
  auto abandon = [&](std::error_code error) -> ChildFailure {
    kill();
    ::WaitForSingleObject(child.process.get(), INFINITE);
    for (auto& pipe : pipes) pipe.close();
    ChildFailure failure = io_failure(error);
    failure.started = true;
    return failure;
  };

  for (auto& pipe : pipes) pipe.start_read();
  bool killed = false;
  bool interrupted = false;
  std::error_code error;
  for (;;) {
    const int ended = try_wait(child.process.get(), error);
    if (ended < 0) return abandon(error);
    if (ended > 0) break;
    if (interrupt_count() > request.signals_before) {
      // A child without a console of ours cannot be asked to end: it is
      // killed at once, with what it started.
      kill();
      if (::WaitForSingleObject(child.process.get(), INFINITE) != WAIT_OBJECT_0) return abandon(last_win_error());
      interrupted = true;
      break;
    }
    if (Clock::now() >= deadline) {
      kill();
      if (::WaitForSingleObject(child.process.get(), INFINITE) != WAIT_OBJECT_0) return abandon(last_win_error());
      killed = true;
      break;
    }
    // Wakes when output arrives, the child ends or a signal comes. The event
    // stays set once a signal came: a run started after one looks at the
    // count each interval instead.
    HANDLE wake = request.signals_before == 0 ? interrupt_wake_event() : nullptr;
    if (!pump(pipes, child.process.get(), until(deadline, kPollInterval), error, wake)) return abandon(error);
  }

  // Output still in the pipes is read; a grandchild that keeps them open
  // (one that left the job) holds the run only for a short, fixed time.
  const auto drain_end = Clock::now() + kDrainGrace;
  while ((pipes[0].is_open() || pipes[1].is_open()) && Clock::now() < drain_end) {
    if (!pump(pipes, nullptr, until(drain_end, kDrainGrace), error)) break;
  }
  for (auto& pipe : pipes) pipe.close();

  CapturedRun run;
  auto out_kept = pipes[0].take();
  auto err_kept = pipes[1].take();
  run.stdout_bytes = std::move(out_kept.bytes);
  run.stdout_cut = out_kept.cut;
  run.stderr_bytes = std::move(err_kept.bytes);
  run.stderr_cut = err_kept.cut;
  // Killed at the deadline: the job's exit code 1 (unless it ended first).
  run.code = exit_code_of(child.process.get());
  run.timed_out = killed;
  run.interrupted = interrupted;
  return run;
}

std::variant<TerminalRun, ChildFailure> run_on_terminal(const ChildRequest& request, Clock::time_point deadline,
                                                        milliseconds poll) {
  if (!request_is_passable(request)) return io_failure(std::errc::invalid_argument);
  const auto program = request.found ? request.found : find_program(request.program);
  if (!program) return ChildFailure{ChildFailure::Kind::not_found, {}};

  // A console window of its own, whose keyboard and screen the child uses:
  // the tool's standard handles may be an agent's pipes, where the person
  // could neither type nor read, and where the child's output would break
  // the tool's one line of JSON.
  STARTUPINFOW base{};
  auto created = create_process(request, *program, CREATE_NEW_CONSOLE, {}, base);
  if (auto* failure = std::get_if<ChildFailure>(&created)) return *failure;
  auto& child = std::get<Started>(created);
  if (::ResumeThread(child.thread.get()) == static_cast<DWORD>(-1)) {
    const auto error = last_win_error();
    ::TerminateProcess(child.process.get(), 1);
    return io_failure(error);
  }
  child.thread.reset();

  const auto interval = std::max(poll, milliseconds(1));
  std::error_code error;
  for (;;) {
    const int ended = try_wait(child.process.get(), error);
    if (ended < 0) return io_failure(error);
    if (ended > 0) return TerminalRun{exit_code_of(child.process.get()), false};
    if (interrupt_count() > 0) {
      // Its console is its own: the tool's Ctrl-C did not reach it, and it
      // cannot be asked to end.
      ::TerminateProcess(child.process.get(), 1);
      ::WaitForSingleObject(child.process.get(), INFINITE);
      return TerminalRun{exit_code_of(child.process.get()), true};
    }
    const auto now = Clock::now();
    // Left running, its window open: it belongs to the person now.
    if (now >= deadline) return TerminalRun{};
    const auto wait = std::chrono::ceil<milliseconds>(std::min<Clock::duration>(interval, deadline - now));
    if (HANDLE wake = interrupt_wake_event()) ::WaitForSingleObject(wake, static_cast<DWORD>(wait.count()));
    else std::this_thread::sleep_for(wait);
  }
}

// The URL was screened by the caller: plain https, no character that the
// handler or a command line could read specially.
Cmd open_url_command(std::string_view url) {
  return cmd_new("rundll32", {"url.dll,FileProtocolHandler", std::string(url)});
}

void set_wait_fault_for_testing(std::function<int()> fault) { wait_fault() = std::move(fault); }

}  // namespace kest::child
