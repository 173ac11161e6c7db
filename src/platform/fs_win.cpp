#include "platform/fs.hpp"

#include "platform/wide_win.hpp"

namespace kest {

namespace {
std::error_code not_yet() { return win_error(ERROR_CALL_NOT_IMPLEMENTED); }
}  // namespace

std::error_code create_private_dir(const std::filesystem::path&) { return not_yet(); }
std::error_code create_private_dirs(const std::filesystem::path&) { return not_yet(); }
std::error_code write_file_exclusive(const std::filesystem::path&, std::string_view) { return not_yet(); }
std::optional<CreateBeneathFailure> create_file_beneath(const std::filesystem::path&, std::string_view,
                                                        std::string_view) {
  return CreateBeneathFailure{CreateBeneathFailure::Stage::Open, not_yet(), {}};
}
std::error_code replace_file(const std::filesystem::path&, std::string_view) { return not_yet(); }
std::error_code stage_replace(const std::filesystem::path&, std::string_view, StagedReplace&) { return not_yet(); }
std::error_code commit_replace(const StagedReplace&) { return not_yet(); }
void discard_replace(const StagedReplace&) noexcept {}
std::error_code read_file(const std::filesystem::path&, std::string& out, std::size_t) {
  out.clear();
  return not_yet();
}
std::error_code append_file(const std::filesystem::path&, std::string_view) { return not_yet(); }

}  // namespace kest
