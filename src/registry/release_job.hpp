#pragma once
// The last job of every release workflow: it creates the GitHub release for
// the pushed tag from the CHANGELOG.md section of that version, never changes
// an existing release, and with build artifacts attaches them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kest {

// The job text, beginning with an empty line so that it follows the caller's
// last job directly. `needs` are the jobs it waits for; with an artifact name
// pattern the job downloads the matching artifacts into dist/ and attaches
// them to the release.
std::string registry_release_job(const std::vector<std::string>& needs,
                                 std::optional<std::string_view> artifact_pattern);

}  // namespace kest
