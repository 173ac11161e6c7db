#pragma once
// Reading what may wait for its writer (a pipe, a FIFO, a terminal, the
// standard input) so that a signal that stops the run (interrupt.hpp) ends
// the wait at once. A read or an open blocked in the system resumes after
// the handler has recorded the signal, and the run could then only be
// killed. On POSIX the waits sleep in poll() beside the signal's wake; on
// Windows the read runs on a thread of its own, whose blocked read is
// cancelled when a console event comes. The platform's side is in
// interruptible_read_posix.cpp and interruptible_read_win.cpp.

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace kest {

struct InterruptibleRead {
  std::string bytes;         // what was read, at most the limit
  std::error_code error;     // the read failed (a folder: is_a_directory)
  bool interrupted = false;  // a signal came first: the read was given up
};

// At most `limit` bytes of whatever `path` names (a file, a pipe, a FIFO, a
// device: the user named it on purpose), up to its end.
InterruptibleRead interruptible_read_path(const std::filesystem::path& path, std::size_t limit);

// At most `limit` bytes of the stream `in` (the standard input), up to its
// end. Nothing may have been read from it through its buffer.
InterruptibleRead interruptible_read_stream(std::FILE* in, std::size_t limit);

}  // namespace kest
