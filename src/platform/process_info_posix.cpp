#include "platform/process_info.hpp"

#include <signal.h>
#include <unistd.h>

namespace kest {

long current_process_id() { return static_cast<long>(::getpid()); }

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace kest
