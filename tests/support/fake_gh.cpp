#include "support/fake_gh.hpp"

namespace kest::test {

namespace {

// Finds the last --jq / -q value among the arguments (gh takes the last one);
// no filter prints the document as it is.
const char* const kApiScript = R"(filter=.
while [ "$#" -gt 0 ]; do
  case "$1" in
    --jq|-q) shift; filter=$1 ;;
    --jq=*) filter=${1#--jq=} ;;
  esac
  [ "$#" -gt 0 ] && shift
done
exec jq -r -c "$filter"
)";

}  // namespace

FakeReply gh_api_document(std::string document) {
  return {.run = {"sh", "-c", kApiScript, "gh-api", "{args}"}, .stdin_text = std::move(document)};
}

FakeReply gh_api_not_found() {
  return {.stdout_text = R"({"message":"Not Found","documentation_url":"https://docs.github.com/rest","status":"404"})",
          .stderr_text = "gh: Not Found (HTTP 404)\n",
          .code = 1};
}

FakeReply gh_not_logged_in() {
  return {.stderr_text = "To get started with GitHub CLI, please run:  gh auth login\n"
                         "Alternatively, populate the GH_TOKEN environment variable with a GitHub API "
                         "authentication token.\n",
          .code = 4};
}

FakeReply gh_network_error() {
  return {.stderr_text = "error connecting to api.github.com\ncheck your internet connection or "
                         "https://githubstatus.com\n",
          .code = 1};
}

}  // namespace kest::test
