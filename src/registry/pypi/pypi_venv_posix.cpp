// Where a virtual environment keeps its executables on POSIX.

#include "registry/pypi/pypi_paths.hpp"

namespace kest {

std::filesystem::path pypi_venv_exe(const std::filesystem::path& venv, std::string_view name) {
  return venv / "bin" / std::filesystem::path(std::string(name));
}

}  // namespace kest
