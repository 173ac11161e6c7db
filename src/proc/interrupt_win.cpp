#include "proc/interrupt.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "proc/spawn_win.hpp"

namespace kest {

namespace {

// The system calls the handler on a thread of its own: it touches only
// these lock-free values and the event.
std::atomic<long> first_event{-1};
std::atomic<unsigned> event_count{0};
static_assert(std::atomic<long>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free);

// Set when an event comes and never reset (manual reset), so that every
// wait that includes it wakes; the waits look at the count.
HANDLE wake = nullptr;
bool installed = false;

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: break;
    default: return FALSE;  // log-off and shut-down: the system's default
  }
  long none = -1;
  first_event.compare_exchange_strong(none, static_cast<long>(event));
  event_count.fetch_add(1);
  ::SetEvent(wake);
  // The system ends the process as soon as the handler returns from a
  // closing console (and at the latest after its own time-out): the run
  // keeps that time to stop its child and answer, and its end ends this
  // thread. The children's jobs end with the process either way.
  if (event == CTRL_CLOSE_EVENT) ::Sleep(INFINITE);
  return TRUE;
}

const char* event_name(long event) {
  switch (event) {
    case CTRL_C_EVENT: return "CTRL_C_EVENT";
    case CTRL_BREAK_EVENT: return "CTRL_BREAK_EVENT";
    case CTRL_CLOSE_EVENT: return "CTRL_CLOSE_EVENT";
    default: return "a console event";
  }
}

}  // namespace

void interrupt_watch() {
  if (installed) return;
  if (wake == nullptr) wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Without the event a wait could sleep through Ctrl-C: the system's
  // default stays.
  if (wake == nullptr) return;
  // A process started with Ctrl-C disabled (a new process group) is not
  // called for it: whoever started it asked for that.
  installed = ::SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

std::optional<std::string> interrupt_signal() {
  const long event = first_event.load();
  if (event < 0) return std::nullopt;
  return std::string(event_name(event));
}

bool interrupt_wait_for(std::chrono::milliseconds duration) {
  if (child::interrupt_count() > 0) return true;
  const auto ms = static_cast<DWORD>(std::clamp<long long>(duration.count(), 0, INFINITE - 1));
  if (wake == nullptr) {
    ::Sleep(ms);
    return child::interrupt_count() > 0;
  }
  ::WaitForSingleObject(wake, ms);
  return child::interrupt_count() > 0;
}

namespace child {

HANDLE interrupt_wake_event() { return wake; }

unsigned interrupt_count() { return event_count.load(); }

void interrupt_unwatch() {
  if (installed) ::SetConsoleCtrlHandler(on_console_event, FALSE);
  installed = false;
  if (wake != nullptr) ::ResetEvent(wake);
  first_event.store(-1);
  event_count.store(0);
}

}  // namespace child

}  // namespace kest
