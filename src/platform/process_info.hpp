#pragma once

namespace kest {

// The id of this process.
long current_process_id();

// A reader that closes our standard output must not end the process
// silently: writes then fail instead.
void ignore_broken_pipe();

}  // namespace kest
