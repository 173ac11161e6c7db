/*
 * Checks how input_read_object turns an --input value into a JSON object, whether the value is
 * inline JSON, a path, or "-" for the stream passed as second argument. Each test makes its own
 * Sandbox and changes the working directory to its root, so that relative names resolve there.
 * Successful reads are compared as Json values, failures by their code and message. The last test
 * passes a small size limit as third argument, then leaves it out to check the default.
 */
#include "steps/input.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace kest {
namespace {

// A temporary file that plays standard input. It owns the handle and closes it on destruction, so
// a copy would close the same handle twice.
struct StdinFile {
  std::FILE* f;
  explicit StdinFile(std::string_view content) : f(std::tmpfile()) {
    // Written by length, so a NUL byte inside the content reaches the file.
    std::fwrite(content.data(), 1, content.size(), f);
    // Without the rewind, reading would begin after the last byte written and find nothing.
    std::rewind(f);
  }
  ~StdinFile() { std::fclose(f); }
};

TEST(Input, InlineFileAndStandardInput) {
  test::Sandbox box;
  box.write_file("args.json", R"({"registry":"npm"})");
  box.write_file("array.json", "[1]");
  ::chdir(box.root().c_str());

  EXPECT_EQ(*input_read_object("  {\"a\":1}"), (Json{{"a", 1}}));
  // Unicode white space before the brace makes it inline JSON too, and the
  // parser then sees the text unchanged.
  auto nbsp = input_read_object("\xC2\xA0{}");
  ASSERT_FALSE(nbsp);
  // This prefix shows that the text was taken as inline JSON: a failed file lookup reads "cannot
  // read --input file" instead.
  EXPECT_TRUE(nbsp.error().message.starts_with("--input is not valid JSON: ")) << nbsp.error().message;
  EXPECT_EQ(*input_read_object("args.json"), (Json{{"registry", "npm"}}));
  EXPECT_EQ(*input_read_object((box.root() / "args.json").string()), (Json{{"registry", "npm"}}));
  StdinFile in(R"({"x":true,"x":false})");
  EXPECT_EQ(*input_read_object("-", in.f), (Json{{"x", false}}));  // a repeated key keeps its last value
}

TEST(Input, Errors) {
  test::Sandbox box;
  box.write_file("array.json", "[1]");
  box.write_file("bad.json", "{\"a\": topsecret}");
  box.write_file("latin1.json", "{\"a\":\"\xE9\"}");
  // The length is given because the literal holds a NUL: 7 bytes of object, the NUL and 4 of
  // "junk" make 12.
  box.write_file("nul.json", std::string("{\"a\":1}\0junk", 12));
  std::filesystem::create_directories(box.root() / "folder");
  ::chdir(box.root().c_str());

  struct Case {
    std::string input;
    std::string stdin_text;
    ErrorCode code;
    std::string message;
  };
  // "[1]" does not start with a brace, so it is looked up as a file name, while array.json parses
  // and is then refused for not being an object. Bytes that are not UTF-8 give E_INPUT from a file
  // but E_IO from standard input. Columns count from 1: the NUL after the 7 bytes of {"a":1} is at
  // column 8, and the number after the 11 bytes of {"timeout": starts at column 12. Its 401 digits
  // are more than a double can hold.
  const Case cases[] = {
      {"[1]", "", ErrorCode::E_INPUT, "cannot read --input file `[1]`: No such file or directory"},
      {"array.json", "", ErrorCode::E_INPUT, "--input must be a JSON object"},
      {"missing.json", "", ErrorCode::E_INPUT, "cannot read --input file `missing.json`: No such file or directory"},
      {"folder", "", ErrorCode::E_INPUT, "cannot read --input file `folder`: Is a directory"},
      {"latin1.json", "", ErrorCode::E_INPUT,
       "cannot read --input file `latin1.json`: Invalid or incomplete multibyte or wide character"},
      {"-", "", ErrorCode::E_INPUT, "--input is not valid JSON: EOF while parsing a value at line 1 column 0"},
      {"-", "\xFF", ErrorCode::E_IO, "Invalid or incomplete multibyte or wide character"},
      {"-", "\"text\"", ErrorCode::E_INPUT, "--input must be a JSON object"},
      {"{\"a\":", "", ErrorCode::E_INPUT, "--input is not valid JSON: EOF while parsing at line 1 column 5"},
      // Nothing but white space may follow the value, a NUL byte included.
      {"-", std::string("{\"a\":1}\0junk", 12), ErrorCode::E_INPUT,
       "--input is not valid JSON: syntax error at line 1 column 8"},
      {"nul.json", "", ErrorCode::E_INPUT, "--input is not valid JSON: syntax error at line 1 column 8"},
      {std::string("{\"a\":1}\0junk", 12), "", ErrorCode::E_INPUT,
       "--input is not valid JSON: syntax error at line 1 column 8"},
      {"{\"timeout\":" + std::string(401, '9') + "}", "", ErrorCode::E_INPUT,
       "invalid --input: number out of range in `timeout` at line 1 column 12"},
  };
  for (const auto& c : cases) {
    StdinFile in(c.stdin_text);
    auto got = input_read_object(c.input, in.f);
    ASSERT_FALSE(got) << c.input;
    EXPECT_EQ(got.error().code, c.code) << c.input;
    EXPECT_EQ(got.error().message, c.message) << c.input;
    EXPECT_FALSE(got.error().details);
  }
  // The parse error names the place, never the text.
  auto bad = input_read_object("bad.json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message.find("topsecret"), std::string::npos) << bad.error().message;
  EXPECT_TRUE(bad.error().message.starts_with("--input is not valid JSON: ")) << bad.error().message;
  EXPECT_NE(bad.error().message.find(" at line 1 column "), std::string::npos) << bad.error().message;
}

// Input past the limit is refused after reading the limit and one byte more,
// from a file, a device that never ends, or standard input. A small limit
// shows each road; the real one is checked once, on a device that never
// ends.
TEST(Input, TextPastTheLimitIsRefused) {
  test::Sandbox box;
  ::chdir(box.root().c_str());
  constexpr std::size_t kMaxMiB = 1;
  // The 13 bytes before the run of n and the 2 after it make the 15 subtracted, so the object is
  // exactly 1 MiB.
  const std::string object = "{\"registry\":\"" + std::string((kMaxMiB << 20) - 15, 'n') + "\"}";
  ASSERT_EQ(object.size(), kMaxMiB << 20);
  box.write_file("limit.json", object);
  // White space after the object is valid JSON, so only the size can refuse this file.
  box.write_file("over.json", object + " ");
  const std::string refused = "--input is larger than 1 MiB; pass a smaller JSON object";

  struct Case {
    std::string input;
    std::optional<std::string> stdin_text;  // none: standard input is /dev/zero
    bool accepted;
  };
  const Case cases[] = {
      {"limit.json", "", true}, {"over.json", "", false},   {"/dev/zero", "", false},
      {"-", object, true},      {"-", object + " ", false}, {"-", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The trace gives the size of the text, which can be over a megabyte, rather than the text.
    SCOPED_TRACE(c.input + (c.stdin_text ? " < " + std::to_string(c.stdin_text->size()) + " bytes" : " < /dev/zero"));
    // Declared outside the branch so that the temporary file stays open until the end of the
    // round; emplace builds it in place, without a copy.
    std::optional<StdinFile> text;
    std::FILE* in = nullptr;
    if (c.stdin_text) {
      in = text.emplace(*c.stdin_text).f;
    } else {
      in = std::fopen("/dev/zero", "rb");
      ASSERT_TRUE(in);
    }
    auto got = input_read_object(c.input, in, kMaxMiB);
    // Only the /dev/zero handle is closed by hand; a StdinFile closes its own.
    if (!c.stdin_text) std::fclose(in);
    if (c.accepted) {
      EXPECT_TRUE(got) << got.error().message;
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, ErrorCode::E_INPUT);
    EXPECT_EQ(got.error().message, refused);
  }

  EXPECT_EQ(kInputMaxMiB, 64u);
  std::FILE* zero = std::fopen("/dev/zero", "rb");
  ASSERT_TRUE(zero);
  // No limit is passed, so the default applies, and the 64 MiB in the message shows which one it
  // is.
  auto endless = input_read_object("-", zero);
  std::fclose(zero);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().message, "--input is larger than 64 MiB; pass a smaller JSON object");
}

}  // namespace
}  // namespace kest
