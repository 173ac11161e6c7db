#pragma once
// Replies of the shared fake program for `gh`, shaped like what gh prints.
//
//   auto gh = box.install_fake("gh");
//   gh.on_prefix({"api", "repos/acme/demo"}, test::gh_api_document(R"({"full_name":"acme/demo", ...})"));
//   gh.on_prefix({"api", "repos/acme/gone"}, test::gh_api_not_found());
//   gh.on_prefix({"api", "user"}, test::gh_api_document(R"({"login":"octo"})"));
//
// gh_api_document hands the call to the real `jq`: with `--jq FILTER` (or
// `-q FILTER`) among the call's arguments the stored document is filtered
// with it and printed as gh prints it (strings raw, other values as compact
// JSON, one result per line), so every filter the tool writes is checked for real; a
// filter jq refuses fails the call the way gh fails it (non-zero exit, the
// message on stderr). Without a filter the document is printed whole.

#include <string>

#include "support/fake_program.hpp"

namespace kest::test {

FakeReply gh_api_document(std::string document);

// gh api for a path GitHub does not know: "HTTP 404" on stderr, exit 1.
FakeReply gh_api_not_found();

// gh api without a logged-in account: gh's hint on stderr, exit 4.
FakeReply gh_not_logged_in();

// gh api without a network: gh's connection message on stderr, exit 1.
FakeReply gh_network_error();

}  // namespace kest::test
