#include "util/json.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace kest {
namespace {

TEST(Json, CompactRenderingSortsKeysByBytesAndEscapesControls) {
  Json v = Json::object();
  v["b"] = 1;
  v["a"] = "x\ny\t\x01\x1f\"\\";
  v["B"] = true;
  v["\xC3\xA9"] = nullptr;  // non-ASCII keys sort after ASCII by their bytes
  v["_"] = Json::array({1, "two"});
  EXPECT_EQ(json_dump_compact(v),
            "{\"B\":true,\"_\":[1,\"two\"],\"a\":\"x\\ny\\t\\u0001\\u001f\\\"\\\\\",\"b\":1,\"\xC3\xA9\":null}");
}

TEST(Json, InvalidUtf8IsReplacedNotThrown) {
  Json v = std::string("a\xFF" "b");
  EXPECT_EQ(json_dump_compact(v), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(Json, ParseErrorsCarryLineAndColumnButNoExcerpt) {
  JsonParseError err;
  const std::string secret = "topsecretvalue";
  EXPECT_FALSE(json_parse("{\n  \"a\": " + secret + "\n}", &err));
  EXPECT_EQ(err.line, 2u);
  EXPECT_GT(err.column, 0u);
  EXPECT_EQ(err.message().find("topsecret"), std::string::npos) << err.message();
  EXPECT_NE(err.message().find("line 2"), std::string::npos);

  EXPECT_FALSE(json_parse("", &err));
  EXPECT_EQ(err.line, 1u);
  EXPECT_EQ(err.column, 0u);  // a premature end sits after the last character
  EXPECT_EQ(err.message(), "EOF while parsing a value at line 1 column 0");
  EXPECT_FALSE(json_parse("{\"a\":\n", &err));
  EXPECT_EQ(err.line, 2u);
  EXPECT_EQ(err.column, 0u);
  EXPECT_FALSE(json_parse("{x}", &err));
  EXPECT_EQ(err.line, 1u);
  EXPECT_EQ(err.column, 2u);
  EXPECT_FALSE(json_parse("{} x", &err));
  EXPECT_TRUE(json_parse("  {\"a\":1}\n"));
}

TEST(Json, RepeatedKeyKeepsItsLastValueAndTheCallbackSeesEveryKey) {
  EXPECT_EQ((*json_parse("{\"a\":1,\"a\":2}"))["a"], 2);
  std::vector<std::string> keys;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key) keys.push_back(parsed.get<std::string>());
    return true;
  };
  EXPECT_TRUE(json_parse("{\"a\":1,\"b\":{\"a\":2},\"a\":3}", nullptr, watch));
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "a", "a"}));
  JsonParseError err;
  EXPECT_FALSE(json_parse(std::string(200, '['), &err, watch));  // the depth limit holds here too
  EXPECT_EQ(err.what, "recursion limit exceeded");
}

TEST(Json, NestingBeyondTheLimitIsRefusedWithItsPlace) {
  const std::string ok = std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']');
  EXPECT_TRUE(json_parse(ok));
  JsonParseError err;
  const std::string deep = "{\"a\":\"[[[[\",\n\"b\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(json_parse(deep, &err));
  EXPECT_EQ(err.what, "recursion limit exceeded");
  EXPECT_EQ(err.line, 2u);
  EXPECT_EQ(err.column, 4u + kJsonMaxDepth);  // brackets inside the string do not count
}

// The parser takes a NUL byte for the end of the text: nothing may follow the
// value but white space, a NUL and what comes after it included.
TEST(Json, ANulByteEndsNothing) {
  struct Case {
    std::string text;
    std::size_t column;
  };
  const Case cases[] = {
      {std::string("{\"a\":1}\0junk", 12), 8},
      {std::string("{}  \0", 5), 5},
      {std::string("\0{}", 3), 1},
      {std::string("{\"a\":\0}", 7), 6},
      {std::string("{\"a\":\"x\0\"}", 10), 8},
  };
  for (const auto& c : cases) {
    JsonParseError err;
    EXPECT_FALSE(json_parse(c.text, &err)) << testing::PrintToString(c.text);
    EXPECT_EQ(err.line, 1u);
    EXPECT_EQ(err.column, c.column) << testing::PrintToString(c.text);
    EXPECT_FALSE(json_parse_tolerant(c.text)) << testing::PrintToString(c.text);
  }
}

// A number beyond a double is valid JSON the model cannot hold: the error
// says so, at the number, with the top-level member that holds it.
TEST(Json, NumbersOutOfRangeAreNamedWithTheirMember) {
  struct Case {
    std::string text;
    std::size_t line, column;
    std::optional<std::string> member;
  };
  const Case cases[] = {
      {"{\"timeout\": " + std::string(401, '9') + "}", 1, 13, "timeout"},
      {"{\"a\":\"1e400\",\n \"b\": {\"c\": [1, -1e400]}}", 2, 17, "b"},
      {R"({"t\u0069me": 1E+309})", 1, 15, "time"},
      {"1e400", 1, 1, std::nullopt},
      {"[\"x\", 1e400]", 1, 7, std::nullopt},
  };
  for (const auto& c : cases) {
    JsonParseError err;
    EXPECT_FALSE(json_parse(c.text, &err)) << c.text;
    EXPECT_EQ(err.what, kJsonNumberOutOfRange) << c.text;
    EXPECT_EQ(err.line, c.line) << c.text;
    EXPECT_EQ(err.column, c.column) << c.text;
    EXPECT_EQ(err.member, c.member) << c.text;
  }
  JsonParseError err;
  EXPECT_FALSE(json_parse("{\"timeout\": 1e400}", &err));
  EXPECT_EQ(err.message(), "number out of range in `timeout` at line 1 column 13");
  // Small and merely long numbers are no error.
  EXPECT_EQ(*json_parse("[1e-400, 18446744073709551616]"), Json::parse("[0.0, 1.8446744073709552e19]"));
}

// What a JavaScript reader takes, the tolerant parse takes too: a lone
// surrogate escape is U+FFFD, a number beyond a double the largest double of
// its sign. Pairs and escaped backslashes are left as they are.
TEST(Json, TolerantParseTakesLoneSurrogatesAndHugeNumbers) {
  const std::string text = R"({"a":"\ud800x","b":1e400,"c":[-)" + std::string(401, '1') +
                           R"(],"d":"\ud83d\ude00","e":"\\ud800","f":"\uDC00\uDBFF","g":"\ud800\u0041"})";
  EXPECT_FALSE(json_parse(text));
  const auto value = json_parse_tolerant(text);
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["a"], "\xEF\xBF\xBDx");
  EXPECT_EQ((*value)["b"], std::numeric_limits<double>::max());
  EXPECT_EQ((*value)["c"][0], -std::numeric_limits<double>::max());
  EXPECT_EQ((*value)["d"], "\xF0\x9F\x98\x80");
  EXPECT_EQ((*value)["e"], "\\ud800");
  EXPECT_EQ((*value)["f"], "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ((*value)["g"], "\xEF\xBF\xBD" "A");
  EXPECT_EQ(*json_parse_tolerant("{\"a\":1}"), (Json{{"a", 1}}));
  for (const char* bad : {"not json", "{\"a\":1e400,}", "{\"a\":\"\\ud800\" x}", "[01e400]"})
    EXPECT_FALSE(json_parse_tolerant(bad)) << bad;
}

}  // namespace
}  // namespace kest
