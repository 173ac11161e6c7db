#pragma once
// Whether a package or version exists, asked of the registry by the HTTP
// status of its document. The tool opens no connection itself: the probe is a
// `curl` run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "log/log.hpp"
#include "output/error.hpp"
#include "proc/cmd.hpp"

namespace kest {

// Sent with every probe: the product token and this project's address.
extern const std::string USER_AGENT;

// `curl -sL -o {null device} -w %{http_code} --max-time 20 -A {USER_AGENT}
// {url}` with a time-out of 30 seconds.
Cmd registry_probe_cmd(std::string_view url);

// curl's printed status: trimmed, an optional "+" and decimal digits up to
// 65535; anything else is 0.
std::uint16_t registry_parse_status(std::string_view output);

// The status code of `url`; 0 when curl's output is not a status. A run that
// cannot start, fails or times out gives its checked-run error unchanged; a
// 429 answer gives E_RATE_LIMITED. Every other status is the caller's to judge.
Result<std::uint16_t> registry_probe_status(std::string_view url, const Logger& logger);

// Whether the registry's document at `url` exists: 200 true, 404 false;
// any other status is E_COMMAND_FAILED "{url} returned HTTP {status}" rather
// than a guess.
Result<bool> registry_document_exists(std::string_view url, const Logger& logger);

}  // namespace kest
