#include "proc/interruptible_read.hpp"

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/fs.hpp"
#include "platform/wide_win.hpp"
#include "proc/spawn_win.hpp"

namespace kest {

namespace {

using Reader = std::function<InterruptibleRead(const std::atomic<bool>& stop)>;

// What the reading thread and the waiting one share. The reading thread
// holds a reference of its own: one that is given up still has it.
struct Shared {
  Reader read;
  std::atomic<bool> stop{false};
  InterruptibleRead result;
};

DWORD WINAPI reading_thread(void* arg) {
  const std::unique_ptr<std::shared_ptr<Shared>> own(static_cast<std::shared_ptr<Shared>*>(arg));
  Shared& shared = **own;
  shared.result = shared.read(shared.stop);
  return 0;
}

// A ReadFile blocked on a pipe or the console does not end when the
// console's handler runs (on a thread of its own): the read runs on a
// thread, and this one waits for it or for the event.
InterruptibleRead read_on_thread(Reader read) {
  auto shared = std::make_shared<Shared>();
  shared->read = std::move(read);
  auto* arg = new std::shared_ptr<Shared>(shared);
  const Handle thread(::CreateThread(nullptr, 0, reading_thread, arg, 0, nullptr));
  if (!thread) {
    delete arg;
    return shared->read(shared->stop);
  }
  const HANDLE waits[2] = {thread.get(), child::interrupt_wake_event()};
  for (;;) {
    if (child::interrupt_count() > 0) break;
    const DWORD r = ::WaitForMultipleObjects(waits[1] != nullptr ? 2 : 1, waits, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0 + 1) continue;  // the event: looked at above
    if (r != WAIT_OBJECT_0) ::WaitForSingleObject(thread.get(), INFINITE);
    return std::move(shared->result);
  }
  // A cancel that comes before the read has begun does nothing, so it is
  // repeated until the thread gives up; a read that cannot be cancelled is
  // left behind after the grace, and ends with the process.
  shared->stop = true;
  const auto give_up = std::chrono::steady_clock::now() + child::interrupt_grace();
  while (::WaitForSingleObject(thread.get(), 10) == WAIT_TIMEOUT && std::chrono::steady_clock::now() < give_up)
    ::CancelSynchronousIo(thread.get());
  InterruptibleRead out;
  out.interrupted = true;
  return out;
}

InterruptibleRead read_handle(HANDLE h, std::size_t limit, const std::atomic<bool>& stop) {
  InterruptibleRead out;
  char buf[65536];
  while (out.bytes.size() < limit) {
    const DWORD want = static_cast<DWORD>(std::min(sizeof buf, limit - out.bytes.size()));
    DWORD got = 0;
    if (!::ReadFile(h, buf, want, &got, nullptr)) {
      const DWORD err = ::GetLastError();
      // The end of a pipe is the end of the text, not an error.
      if (err == ERROR_BROKEN_PIPE) break;
      // Ctrl-C ends a console's read too, maybe before the handler has
      // run: the read goes on until the waiting thread says stop.
      if (err == ERROR_OPERATION_ABORTED && !stop) continue;
      out.error = win_error(err);
      break;
    }
    if (got == 0) break;
    out.bytes.append(buf, got);
  }
  return out;
}

}  // namespace

InterruptibleRead interruptible_read_path(const std::filesystem::path& path, std::size_t limit) {
  return read_on_thread([path, limit](const std::atomic<bool>&) {
    InterruptibleRead out;
    out.error = read_named_file(path, out.bytes, limit);
    return out;
  });
}

InterruptibleRead interruptible_read_stream(std::FILE* in, std::size_t limit) {
  // The stream's handle is read, not the stream: a thread left blocked in
  // the C library's read would hold the stream's lock, which the process's
  // exit takes.
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(in)));
  if (h == INVALID_HANDLE_VALUE) {
    InterruptibleRead out;
    out.error = std::make_error_code(std::errc::bad_file_descriptor);
    return out;
  }
  return read_on_thread([h, limit](const std::atomic<bool>& stop) { return read_handle(h, limit, stop); });
}

}  // namespace kest
