#pragma once

namespace kest {

// The id of this process.
long current_process_id();

}  // namespace kest
