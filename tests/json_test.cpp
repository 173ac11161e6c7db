#include "util/json.hpp"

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

}  // namespace
}  // namespace kest
