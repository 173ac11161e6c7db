/*
 * Pins how version texts are parsed, refused, ordered and printed, mostly from tables of literal
 * texts. version_parse is the lenient reader and version_parse_exact the strict one, yet both
 * refuse with the same E_INPUT error and message. The ordering test passes parsed values on to
 * version_compare and version_to_string, so it depends on parsing working first.
 */
#include "version/version.hpp"

#include <gtest/gtest.h>

namespace kest {
namespace {

TEST(Version, Accepted) {
  struct Case {
    const char* text;
    Version v;
  };
  // 18446744073709551615 is the largest 64-bit unsigned value; one more is among the refused
  // texts, so overflow must fail instead of wrapping.
  const Case cases[] = {
      {"1.2.3", {1, 2, 3, std::nullopt}},
      {" 1.2.3 ", {1, 2, 3, std::nullopt}},
      {"1.2.3-rc.1", {1, 2, 3, "rc.1"}},
      {"1.2.3-beta-2", {1, 2, 3, "beta-2"}},
      {"1.2.3+build.5", {1, 2, 3, std::nullopt}},
      {"1.2.3-rc.1+build.5", {1, 2, 3, "rc.1"}},
      {"1.2.3+", {1, 2, 3, std::nullopt}},
      {"1.2.3+meta-data", {1, 2, 3, std::nullopt}},
      {"1.2.3+meta\"data", {1, 2, 3, std::nullopt}},  // build metadata is dropped unchecked
      {"0.0.0", {0, 0, 0, std::nullopt}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, std::nullopt}},
      {"1.0.0-0A-z.9", {1, 0, 0, "0A-z.9"}},
  };
  for (const auto& c : cases) {
    auto got = version_parse(c.text);
    // Stops the test here on a refusal, because the next line dereferences the result.
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.v) << c.text;
  }
}

TEST(Version, RefusedWithTheInputQuotedUnchanged) {
  for (const char* text : {"1.2.3-", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "v1.2.3", "1..3", "1.2.-3",
                           "18446744073709551616.0.0", "", " ", "1.2.3 x", "+1.2.3", "-1.2.3", "1.2.x",
                           // a pre-release outside SemVer identifiers would reach manifests and tags
                           "1.2.3-rc\"1", "1.2.3-a\nb", "1.2.3-a..b", "1.2.3-a.", "1.2.3-.a", "1.2.3-a b", "1.2.3-\xC3\xA9",
                           "1.2.3-a/b"}) {
    auto got = version_parse(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().code, ErrorCode::E_INPUT);
    // The text goes into the message raw, so even the line break in "1.2.3-a\nb" is expected
    // unescaped.
    EXPECT_EQ(got.error().message, std::string("`") + text + "` is not a semantic version (MAJOR.MINOR.PATCH)");
    EXPECT_FALSE(got.error().details);
  }
  // The outer spaces survive in the message, so it must quote the input from before trimming.
  EXPECT_EQ(version_parse("  1.2  ").error().message, "`  1.2  ` is not a semantic version (MAJOR.MINOR.PATCH)");
}

// A version that goes on as written: what version_parse trims or drops
// unchecked (white space, build metadata) must be clean too.
TEST(Version, ExactFormAsWritten) {
  for (const char* text : {"1.2.3", "0.0.0-rc.1", "1.2.3+build.5", "1.2.3-rc.1+build-5.x"})
    EXPECT_TRUE(version_parse_exact(text)) << text;
  // Except for "1.2", these are texts the lenient parser takes.
  for (const char* text : {" 1.2.3", "1.2.3 ", "1.2.3\n", "1.2.3+", "1.2.3+a..b", "1.2.3+/../x", "1.2.3+a b",
                           "1.2.3+a:b", "1.2.3-rc.1+", "1.2"}) {
    auto got = version_parse_exact(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().code, ErrorCode::E_INPUT);
    EXPECT_EQ(got.error().message, std::string("`") + text + "` is not a semantic version (MAJOR.MINOR.PATCH)");
  }
}

TEST(Version, OrderAndText) {
  // Each version is older than the next one.
  const char* ordered[] = {"0.9.9", "1.0.0-alpha", "1.0.0-beta", "1.0.0-rc.10", "1.0.0-rc.9", "1.0.0", "1.0.1", "1.2.0", "2.0.0"};
  // Compares neighbours only. Pre-releases order as text: "rc.10" comes before "rc.9" because '1'
  // sorts below '9', and both come before the plain 1.0.0.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    const Version a = *version_parse(ordered[i]);
    const Version b = *version_parse(ordered[i + 1]);
    EXPECT_LT(version_compare(a, b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(version_compare(b, a), 0) << ordered[i + 1] << " > " << ordered[i];
    EXPECT_EQ(version_compare(a, a), 0) << ordered[i];
    // These texts have no build metadata or outer spaces, so printing gives them back exactly.
    EXPECT_EQ(version_to_string(a), ordered[i]);
  }
  EXPECT_EQ(version_to_string(*version_parse(" 1.2.3-rc.1+build.7 ")), "1.2.3-rc.1");
}

}  // namespace
}  // namespace kest
