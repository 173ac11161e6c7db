#include "util/utf8.hpp"

#include <gtest/gtest.h>

namespace kest {
namespace {

TEST(Utf8, ValidityTable) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},            // euro sign
      {"\xF0\x9F\x98\x80", true},        // emoji
      {"\xC0\x80", false},               // overlong NUL
      {"\xE0\x80\x80", false},           // overlong
      {"\xED\xA0\x80", false},           // surrogate
      {"\xF4\x90\x80\x80", false},       // above U+10FFFF
      {"\x80", false},                   // lone continuation
      {"\xE2\x82", false},               // truncated
      {"a\xFF" "b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_valid(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8, LossyReplacesEachMaximalInvalidSubsequenceOnce) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"ok", "ok"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xE2\x82" "A", R + "A"},             // truncated three-byte sequence: one replacement
      {"\xE2\x82", R},                        // truncated at the end
      {"\xF0\x9F\x98", R},
      {"\xC0\x80", R + R},                    // C0 is never valid; 80 is its own subpart
      {"\xED\xA0\x80", R + R + R},            // surrogate: ED then two stray bytes
      {"\x80\x80", R + R},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Utf8, WhiteSpacePropertyAndTrimming) {
  for (char32_t cp : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029,
                      0x202F, 0x205F, 0x3000})
    EXPECT_TRUE(is_unicode_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
  for (char32_t cp : {0x00, 0x1C, 0x41, 0x200B, 0x180E, 0xFEFF}) EXPECT_FALSE(is_unicode_white_space(cp));

  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not white space
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim_end("a\r\n "), "a");
  EXPECT_EQ(trim_end("x\xFF"), "x\xFF");  // an invalid byte is kept
  EXPECT_EQ(std::string(trim_start_view("\n\tz ")), "z ");
}

TEST(Utf8, AsciiCaseMappingLeavesOtherBytes) {
  EXPECT_EQ(ascii_lower("KeSt.EXE \xC3\x89"), "kest.exe \xC3\x89");
  EXPECT_EQ(ascii_upper("abc-1"), "ABC-1");
}

}  // namespace
}  // namespace kest
