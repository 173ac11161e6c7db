#pragma once

#include <string>
#include <vector>

namespace kest {

// The process arguments, the program first, as UTF-8 texts where the platform
// gives Unicode (Windows splits its UTF-16 command line by its own rules; an
// unpaired surrogate comes in the three-byte form, which is not valid UTF-8)
// and as the bytes given elsewhere.
std::vector<std::string> process_arguments(int argc, char** argv);

// The id of this process.
long current_process_id();

// Whether a process with this id is running (or cannot be asked about, which
// only a running one is): a file it names as its own may still be in use.
bool process_is_running(long pid);

// A reader that closes our standard output must not end the process
// silently: writes then fail instead.
void ignore_broken_pipe();

// Every thread allocates from the one heap. A run is short and its threads
// allocate little, while a heap of a thread's own costs address-space
// changes that stop every running thread (more, on a small tree, than the
// rest of its scan).
void use_one_heap_for_all_threads();

// A standard stream the process was started without is taken by the null
// device opened for reading, so that no file opened later gets its number
// (the run's own output would land in it) and writes to it keep failing.
void hold_closed_standard_streams();

}  // namespace kest
