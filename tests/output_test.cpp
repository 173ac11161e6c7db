/*
 * Pins what a caller reads from the program: exit codes, error objects, the success and error
 * envelopes, and the removal of tokens when JSON is rendered. Errors become JSON through
 * error_to_json or an envelope, and output_render turns that into one line with sorted keys, which
 * the literals here rely on.
 */
#include "output/envelope.hpp"
#include "output/error.hpp"

#include <gtest/gtest.h>

#include "support/tokens.hpp"

namespace kest {
namespace {

TEST(Output, ExitCodeOfEveryErrorCode) {
  for (std::size_t i = 0; i < kErrorCodeCount; ++i) {
    const auto code = static_cast<ErrorCode>(i);
    // The enum's order carries meaning: values 0 and 1 exit with 2, value 2 with 3, the rest with
    // 1. A code inserted near the front would shift these.
    const int expected = i <= 1 ? 2 : (i == 2 ? 3 : 1);
    EXPECT_EQ(error_exit_code(code), expected) << error_code_name(code);
  }
  EXPECT_EQ(error_code_name(ErrorCode::E_CONFIRM_REQUIRED), "E_CONFIRM_REQUIRED");
  EXPECT_EQ(error_code_name(ErrorCode::E_INTERNAL), "E_INTERNAL");
}

TEST(Output, ErrorJsonHasDetailsOnlyWhenPresent) {
  StepError plain(ErrorCode::E_IO, "disk full");
  EXPECT_EQ(output_render(error_to_json(plain)), R"({"code":"E_IO","message":"disk full"})");
  auto with_null = error_with_details(plain, nullptr);
  // A null given as details counts as present and is printed; leaving the key out takes an error
  // without details.
  EXPECT_EQ(output_render(error_to_json(with_null)), R"({"code":"E_IO","details":null,"message":"disk full"})");
  // The second call replaces the first details instead of merging them.
  auto replaced = error_with_details(error_with_details(plain, {{"a", 1}}), {{"b", 2}});
  EXPECT_EQ(replaced.details, (Json{{"b", 2}}));
  EXPECT_EQ(replaced.message, "disk full");
}

TEST(Output, Envelopes) {
  EXPECT_EQ(output_render(output_success_envelope("preflight", GateClass::ReadOnly, false, {{"x", 1}})),
            R"({"data":{"x":1},"dry_run":false,"ok":true,"risk":"low","step":"preflight","v":1})");
  EXPECT_EQ(output_render(output_success_envelope("publish", GateClass::PublicOrIrreversible, true, Json::object())),
            R"({"data":{},"dry_run":true,"ok":true,"risk":"high","step":"publish","v":1})");
  EXPECT_EQ(output_success_envelope("bump", GateClass::LocalChange, false, nullptr)["risk"], "medium");
  // A value outside the enum is reported as high risk, the cautious side.
  EXPECT_EQ(output_success_envelope("x", static_cast<GateClass>(7), false, nullptr)["risk"], "high");
  EXPECT_EQ(output_render(output_error_envelope(std::nullopt, StepError(ErrorCode::E_USAGE, "bad"))),
            R"({"error":{"code":"E_USAGE","message":"bad"},"ok":false,"step":null,"v":1})");
  EXPECT_EQ(output_error_envelope("commit", StepError(ErrorCode::E_IO, "x"))["step"], "commit");
}

TEST(Output, RenderingRedactsButTheErrorKeepsItsText) {
  const auto tok = test::fake_github_token();
  StepError err(ErrorCode::E_COMMAND_FAILED, "push with " + tok + " failed");
  const auto line = output_render(output_error_envelope("release", err));
  EXPECT_EQ(line.find(tok), std::string::npos);
  EXPECT_NE(line.find("push with [REDACTED] failed"), std::string::npos);
  // Redaction works on the rendered line, so the error object still holds the token.
  EXPECT_NE(err.message.find(tok), std::string::npos);
}

TEST(Output, TokenBehindAJsonEscapeIsRedacted) {
  // Serialized, the line feed becomes "\n": the letter n before the prefix
  // would defeat the word boundary if only the finished text were redacted.
  const auto tok = test::fake_github_token();
  // Puts the token in a value and in a key, since both must be redacted.
  const Json v = {{"output", "first line\n" + tok}, {"key\t" + tok, 1}};
  const auto line = output_render(v);
  EXPECT_EQ(line.find(tok), std::string::npos) << line;
  EXPECT_EQ(line, R"({"key\t[REDACTED]":1,"output":"first line\n[REDACTED]"})");
  EXPECT_TRUE(json_parse(line));
}

}  // namespace
}  // namespace kest
