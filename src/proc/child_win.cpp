#include "proc/child.hpp"

#include <cerrno>

namespace kest::child {

namespace {
ChildFailure not_yet() { return {ChildFailure::Kind::io, std::make_error_code(std::errc::function_not_supported)}; }
std::function<int()>& wait_fault() {
  static std::function<int()> fault;
  return fault;
}
}  // namespace

std::variant<CapturedRun, ChildFailure> run_captured(const ChildRequest&, Clock::time_point) { return not_yet(); }

std::variant<std::optional<int>, ChildFailure> run_on_terminal(const ChildRequest&, Clock::time_point,
                                                               std::chrono::milliseconds) {
  return not_yet();
}

Cmd open_url_command(std::string_view url) {
  return cmd_new("rundll32", {"url.dll,FileProtocolHandler", std::string(url)});
}

void set_wait_fault_for_testing(std::function<int()> fault) { wait_fault() = std::move(fault); }

}  // namespace kest::child
