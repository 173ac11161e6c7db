#pragma once

#include <filesystem>

#include "log/log.hpp"

namespace kest {

// What every step of one run reads: built by the runner, never changed.
struct StepContext {
  std::filesystem::path root;  // the project folder
  Logger logger;
  bool confirm = false;
  bool dry_run = false;
};

}  // namespace kest
