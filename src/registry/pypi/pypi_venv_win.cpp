// Where a virtual environment keeps its executables on Windows.

#include "platform/path_text.hpp"
#include "registry/pypi/pypi_paths.hpp"

namespace kest {

std::filesystem::path pypi_venv_exe(const std::filesystem::path& venv, std::string_view name) {
  return venv / "Scripts" / path_from_utf8(std::string(name) + ".exe");
}

}  // namespace kest
