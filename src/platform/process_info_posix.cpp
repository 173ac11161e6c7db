#include "platform/process_info.hpp"

#include <unistd.h>

namespace kest {

long current_process_id() { return static_cast<long>(::getpid()); }

}  // namespace kest
