/*
 * Checks how step arguments given as JSON turn into typed records, and the exact wording of the
 * error when they do not. Most tests are tables whose rows pair a JSON text with either the record
 * or the message it should give; a shared helper parses the text, passes the document to the
 * reader and compares. Further tests call the parts beneath the reader directly: the one for fixed
 * value lists and the ones that describe a found value in a message. The last ones go through the
 * step that puts a record into a parsed command, which has to replace the whole record or leave it
 * untouched.
 */
#include "cli/records_json.hpp"

#include <gtest/gtest.h>

#include "support/cli_print.hpp"
#include "util/json.hpp"

namespace kest {
namespace {

// One row: a JSON text and either the record it gives or the reader's error.
template <class R>
struct Case {
  std::string json;
  // The alternative held says which outcome is expected: a record means success, a string means
  // failure with exactly that message.
  std::variant<R, std::string> want;
};

// Runs each row through `reader`. A failed ASSERT returns from this function only, so the
// remaining rows of that table are skipped while the calling test goes on, for example with a
// second table.
template <class R>
void check(JsonResult<R> (*reader)(Json), const std::vector<Case<R>>& cases) {
  for (const auto& c : cases) {
    // Adds the row's JSON text to any failure below, which would otherwise not show which row it
    // came from.
    SCOPED_TRACE(c.json);
    JsonParseError perr;
    auto doc = json_parse(c.json, &perr);
    // A row with broken JSON stops here with the parser's message, so the errors compared below
    // come from the reader and not from the parser.
    ASSERT_TRUE(doc) << perr.message();
    auto got = reader(std::move(*doc));
    // get_if gives null when the row holds a message, which leads to the other branch.
    if (const auto* record = std::get_if<R>(&c.want)) {
      ASSERT_TRUE(got.ok()) << got.error().message;
      // Compares whole records, so a field that the row does not name must still have its default
      // value.
      EXPECT_EQ(got.value(), *record);
    } else {
      // When a record comes back where an error was expected, it is printed to show what was
      // accepted.
      ASSERT_FALSE(got.ok()) << testing::PrintToString(got.value());
      EXPECT_EQ(got.error().message, std::get<std::string>(c.want));
    }
  }
}

using S = std::string;

// A null counts as a key left out, while an empty string is accepted as a value. The global
// options are refused as unknown fields, so JSON input can neither confirm a gated step nor switch
// the dry run on or off.
TEST(CliJson, Preflight) {
  check<Preflight>(record_from_json<Preflight>,
                   {
                       {"{}", Preflight{}},
                       {R"({"registry":"npm"})", Preflight{.registry = "npm"}},
                       {R"({"registry":""})", Preflight{.registry = ""}},
                       {R"({"registry":null})", Preflight{}},
                       {R"({"registry":5})", S("invalid type: integer `5`, expected a string")},
                       {R"({"registry":["npm"]})", S("invalid type: sequence, expected a string")},
                       {R"({"registry":{}})", S("invalid type: map, expected a string")},
                       {R"({"confirm":true})", S("unknown field `confirm`, expected `registry`")},
                       {R"({"dry_run":false})", S("unknown field `dry_run`, expected `registry`")},
                       {R"({"dir":"."})", S("unknown field `dir`, expected `registry`")},
                       {R"({"input":"x"})", S("unknown field `input`, expected `registry`")},
                   });
}

TEST(CliJson, CheckNames) {
  // With three or more fields the message lists them after "expected one of". Two are joined by
  // "or", a single one stands alone, and a record without fields has a wording of its own, as the
  // other tables show.
  const S unknown_list = "expected one of `name`, `repo`, `owner`, `target`, `registry`";
  // Field names must match exactly: a capital letter or a trailing space makes a key unknown.
  // Reading stops at the first fault, so a row with two bad keys still expects one message.
  check<CheckNames>(
      record_from_json<CheckNames>,
      {
          {"{}", CheckNames{}},
          {R"({"name":"a","repo":"r","owner":"o","target":"both","registry":"npm"})",
           CheckNames{.name = "a", .repo = "r", .owner = "o", .target = Target::Both, .registry = "npm"}},
          // A key repeated in the text takes its last value.
          {R"({"name":"a","name":"b"})", CheckNames{.name = "b"}},
          // Keys are visited in byte order: `name` comes before `zzz`.
          {R"({"zzz":1,"name":5})", S("invalid type: integer `5`, expected a string")},
          {R"({"zzz":1})", S("unknown field `zzz`, " + unknown_list)},
          {R"({"confirm":true})", S("unknown field `confirm`, " + unknown_list)},
          {R"({"Name":"a"})", S("unknown field `Name`, " + unknown_list)},
          {R"({"name ":"a"})", S("unknown field `name `, " + unknown_list)},
          // Bytes, not code points or case: "zzz" (0x7a) sorts before "é" (0xc3).
          {R"({"é":1,"zzz":1})", S("unknown field `zzz`, " + unknown_list)},
          {R"({"target":null})", CheckNames{}},
          {R"({"target":"Both"})", S("unknown variant `Both`, expected one of `repo`, `package`, `both`")},
      });
}

// The JSON key is `private`, but the member is `private_` because the plain word is a C++ keyword.
// Field names use underscores, so the flag spelling `repo-url` and the camel-case `repoUrl` are
// both unknown.
TEST(CliJson, Scaffold) {
  // The booleans here are false when left out and have no unset state, so null is refused. Nothing
  // is converted either: the string "true" and the number 1 are errors.
  check<Scaffold>(
      record_from_json<Scaffold>,
      {
          {"{}", Scaffold{}},
          {R"({"name":"demo","description":"A demo","target":"repo","repo_url":"https://github.com/a/b",
               "cli":true,"private":true,"registry":"npm"})",
           Scaffold{.name = "demo",
                    .description = "A demo",
                    .target = Target::Repo,
                    .repo_url = "https://github.com/a/b",
                    .cli = true,
                    .private_ = true,
                    .registry = "npm"}},
          {R"({"cli":false,"private":false})", Scaffold{}},
          {R"({"cli":null})", S("invalid type: null, expected a boolean")},
          {R"({"private":"true"})", S("invalid type: string \"true\", expected a boolean")},
          {R"({"private":1})", S("invalid type: integer `1`, expected a boolean")},
          {R"({"repo-url":"x"})",
           S("unknown field `repo-url`, expected one of `name`, `description`, `target`, `repo_url`, `cli`, `private`, "
             "`registry`")},
          {R"({"repoUrl":"x"})",
           S("unknown field `repoUrl`, expected one of `name`, `description`, `target`, `repo_url`, `cli`, `private`, "
             "`registry`")},
      });
}

// With no fields to match, any key is refused. A null value does not help, since the key is looked
// up before its value matters.
TEST(CliJson, ScanSecretsHasNoFields) {
  check<ScanSecrets>(record_from_json<ScanSecrets>,
                     {
                         {"{}", ScanSecrets{}},
                         {R"({"a":1})", S("unknown field `a`, there are no fields")},
                         {R"({"confirm":true})", S("unknown field `confirm`, there are no fields")},
                         {R"({"dry_run":null})", S("unknown field `dry_run`, there are no fields")},
                         {R"({"registry":null})", S("unknown field `registry`, there are no fields")},
                     });
}

TEST(CliJson, ChecksAndInspect) {
  // The registry is taken as plain text here, with no look at whether the name is known.
  check<Checks>(record_from_json<Checks>, {
                                      {"{}", Checks{}},
                                      {R"({"registry":"crates.io"})", Checks{.registry = "crates.io"}},
                                      {R"({"Registry":"npm"})", S("unknown field `Registry`, expected `registry`")},
                                      {R"({"confirm":true})", S("unknown field `confirm`, expected `registry`")},
                                  });
  // The same single field as above, read through the reader of another record type, so its message
  // lists the same name.
  check<Inspect>(record_from_json<Inspect>, {
                                        {"{}", Inspect{}},
                                        {R"({"registry":null})", Inspect{}},
                                        {R"({"registry":true})", S("invalid type: boolean `true`, expected a string")},
                                        {R"({"dry_run":true})", S("unknown field `dry_run`, expected `registry`")},
                                    });
}

// A number is not turned into text: 1.5 is refused as a message and not stored as "1.5".
TEST(CliJson, Commit) {
  check<Commit>(record_from_json<Commit>,
                {
                    {"{}", Commit{}},
                    {R"({"message":"Initial commit","registry":null})", Commit{.message = "Initial commit"}},
                    {R"({"message":1.5})", S("invalid type: floating point `1.5`, expected a string")},
                    {R"({"confirm":true})", S("unknown field `confirm`, expected `message` or `registry`")},
                });
}

// Topics must be a list even for a single topic, and an empty list equals leaving the key out. A
// wrong element is reported by its own type, without its position: in ["a",1] the message is about
// the integer `1`.
TEST(CliJson, CreateRepo) {
  // The names stand in the order of the record's fields, not sorted, so reordering the fields
  // changes this message.
  const S list = "expected one of `name`, `owner`, `private`, `description`, `topics`, `allow_dirty`, `registry`";
  check<CreateRepo>(
      record_from_json<CreateRepo>,
      {
          {"{}", CreateRepo{}},
          // Strings of a list are kept as they are: not split at commas.
          {R"({"topics":["cli,tool","json"]})", CreateRepo{.topics = {"cli,tool", "json"}}},
          {R"({"topics":[]})", CreateRepo{}},
          {R"({"name":"n","owner":"o","private":true,"description":"d","topics":["a"],"allow_dirty":true,
               "registry":"npm"})",
           CreateRepo{.name = "n",
                      .owner = "o",
                      .private_ = true,
                      .description = "d",
                      .topics = {"a"},
                      .allow_dirty = true,
                      .registry = "npm"}},
          {R"({"topics":"cli"})", S("invalid type: string \"cli\", expected a sequence")},
          {R"({"topics":null})", S("invalid type: null, expected a sequence")},
          {R"({"topics":["a",1]})", S("invalid type: integer `1`, expected a string")},
          {R"({"topics":["a",null]})", S("invalid type: null, expected a string")},
          {R"({"private":null})", S("invalid type: null, expected a boolean")},
          {R"({"allow-dirty":true})", S("unknown field `allow-dirty`, " + list)},
          {R"({"confirm":true})", S("unknown field `confirm`, " + list)},
      });
}

// Here `private` does have an unset state, unlike in the scaffold and create-repo records: null is
// accepted and means unset, while false is a choice of its own. `no_release` is an ordinary
// boolean and refuses null.
TEST(CliJson, AddWorkflows) {
  check<AddWorkflows>(
      record_from_json<AddWorkflows>,
      {
          {"{}", AddWorkflows{}},
          {R"({"private":null})", AddWorkflows{}},
          {R"({"private":false})", AddWorkflows{.private_ = false}},
          {R"({"private":true,"no_release":true})", AddWorkflows{.no_release = true, .private_ = true}},
          {R"({"private":"false"})", S("invalid type: string \"false\", expected a boolean")},
          {R"({"no_release":null})", S("invalid type: null, expected a boolean")},
          {R"({"confirm":true})", S("unknown field `confirm`, expected one of `no_release`, `private`, `registry`")},
      });
}

// Words such as "yes" are not read as booleans; only JSON's own true and false are.
TEST(CliJson, TrustedPublishing) {
  check<TrustedPublishing>(
      record_from_json<TrustedPublishing>,
      {
          {"{}", TrustedPublishing{}},
          {R"({"workflow":"release.yml","no_open":true,"registry":"npm"})",
           TrustedPublishing{.workflow = "release.yml", .no_open = true, .registry = "npm"}},
          {R"({"no_open":"yes"})", S("invalid type: string \"yes\", expected a boolean")},
          {R"({"dry_run":true})", S("unknown field `dry_run`, expected one of `workflow`, `no_open`, `registry`")},
      });
}

// A level can be written as a string or as an object with that name as its only key and null as
// its value, so {"major":null} means the same as "major". The first full row sets both a level and
// an exact version: the reader accepts the pair and does not choose between them.
TEST(CliJson, Bump) {
  check<Bump>(record_from_json<Bump>,
              {
                  {"{}", Bump{}},
                  {R"({"level":"minor","version":"2.0.0","notes":"- one\n- two","registry":"npm"})",
                   Bump{.level = BumpLevel::Minor, .version = "2.0.0", .notes = "- one\n- two", .registry = "npm"}},
                  {R"({"level":{"major":null}})", Bump{.level = BumpLevel::Major}},
                  {R"({"level":null})", Bump{}},
                  {R"({"level":"Patch"})", S("unknown variant `Patch`, expected one of `patch`, `minor`, `major`")},
                  {R"({"level":1})", S("invalid type: integer `1`, expected string or map")},
                  {R"({"confirm":true})",
                   S("unknown field `confirm`, expected one of `level`, `version`, `notes`, `registry`")},
              });
}

// Only the underscore spelling is a field; the flag's hyphen and camel case are refused, with both
// valid names given in the message.
TEST(CliJson, Release) {
  check<Release>(record_from_json<Release>,
                 {
                     {"{}", Release{}},
                     {R"({"allow_dirty":true})", Release{.allow_dirty = true}},
                     {R"({"allow-dirty":true})", S("unknown field `allow-dirty`, expected `allow_dirty` or `registry`")},
                     {R"({"allowDirty":true})", S("unknown field `allowDirty`, expected `allow_dirty` or `registry`")},
                     // `allow_dirty` sorts before `zzz`: its fault is the one reported.
                     {R"({"zzz":1,"allow_dirty":"yes"})", S("invalid type: string \"yes\", expected a boolean")},
                     {R"({"confirm":true})", S("unknown field `confirm`, expected `allow_dirty` or `registry`")},
                 });
}

// The timeout is an unsigned 64-bit number, and 18446744073709551615 is the largest that fits. One
// more no longer fits an integer, so the parser keeps it as a floating point number and the
// message calls it that. A negative integer has the right type but is out of range, hence "invalid
// value" and not "invalid type".
TEST(CliJson, WatchTimeout) {
  // The written form decides the type, not the amount: 45.0 and 4.5e1 are both refused although
  // they equal 45, and both are shown as `45.0`.
  check<Watch>(record_from_json<Watch>,
               {
                   {"{}", Watch{}},
                   {R"({"timeout":45})", Watch{.timeout = 45}},
                   {R"({"timeout":0})", Watch{.timeout = 0}},
                   {R"({"timeout":18446744073709551615})", Watch{.timeout = 18446744073709551615ULL}},
                   {R"({"timeout":null})", Watch{}},
                   {R"({"commit":"abc","workflow":"Release"})", Watch{.commit = "abc", .workflow = "Release"}},
                   {R"({"timeout":-1})", S("invalid value: integer `-1`, expected u64")},
                   {R"({"timeout":-9223372036854775808})",
                    S("invalid value: integer `-9223372036854775808`, expected u64")},
                   {R"({"timeout":45.0})", S("invalid type: floating point `45.0`, expected u64")},
                   {R"({"timeout":4.5e1})", S("invalid type: floating point `45.0`, expected u64")},
                   {R"({"timeout":1e2})", S("invalid type: floating point `100.0`, expected u64")},
                   {R"({"timeout":18446744073709551616})",
                    S("invalid type: floating point `1.8446744073709552e19`, expected u64")},
                   {R"({"timeout":"45"})", S("invalid type: string \"45\", expected u64")},
                   {R"({"timeout":true})", S("invalid type: boolean `true`, expected u64")},
                   {R"({"timeout":[45]})", S("invalid type: sequence, expected u64")},
                   {R"({"registry":"npm"})", S("unknown field `registry`, expected one of `commit`, `workflow`, `timeout`")},
               });
}

// `from` accepts the same two forms as other fixed value lists, a string or an object with one
// key. Its list has just two values, so the message joins them with "or".
TEST(CliJson, Verify) {
  check<Verify>(record_from_json<Verify>,
                {
                    {"{}", Verify{}},
                    {R"({"from":"repo","keep":true})", Verify{.from = VerifySource::Repo, .keep = true}},
                    {R"({"from":{"registry":null},"version":"1.2.3"})",
                     Verify{.from = VerifySource::Registry, .version = "1.2.3"}},
                    {R"({"keep":null})", S("invalid type: null, expected a boolean")},
                    {R"({"from":"git"})", S("unknown variant `git`, expected `registry` or `repo`")},
                    {R"({"confirm":true})",
                     S("unknown field `confirm`, expected one of `from`, `version`, `keep`, `registry`")},
                });
}

// `force` and `allow_dirty` can be set from JSON, but `confirm` cannot, so the input alone never
// gives leave to publish.
TEST(CliJson, Publish) {
  check<Publish>(record_from_json<Publish>,
                 {
                     {"{}", Publish{}},
                     {R"({"allow_dirty":true,"force":true,"registry":"npm"})",
                      Publish{.allow_dirty = true, .force = true, .registry = "npm"}},
                     {R"({"allow_dirty":null})", S("invalid type: null, expected a boolean")},
                     {R"({"confirm":true})",
                      S("unknown field `confirm`, expected one of `allow_dirty`, `force`, `registry`")},
                 });
}

TEST(CliJson, LoginAndInstallTool) {
  // The tool is a single string, so a list is refused even when it holds one valid name.
  check<Login>(record_from_json<Login>, {
                                    {"{}", Login{}},
                                    {R"({"tool":"gh"})", Login{.tool = "gh"}},
                                    {R"({"tool":null})", Login{}},
                                    {R"({"tool":["gh"]})", S("invalid type: sequence, expected a string")},
                                    {R"({"confirm":true})", S("unknown field `confirm`, expected `tool`")},
                                });
  // The same field in another record; being a gated step gives it no `confirm` or `dry_run` key.
  check<InstallTool>(record_from_json<InstallTool>, {
                                                 {"{}", InstallTool{}},
                                                 {R"({"tool":"uv"})", InstallTool{.tool = "uv"}},
                                                 {R"({"dry_run":true})", S("unknown field `dry_run`, expected `tool`")},
                                             });
}

// Calls the value reader without a record around it, to fix the order of its checks: first string
// or object, then exactly one key, then a known name, and last that the value under the name is
// null.
TEST(CliJson, ValueListForms) {
  struct Row {
    std::string json;
    // The first alternative is itself optional, so a row can expect a successful read that gives
    // no value, which is what null does.
    std::variant<std::optional<Target>, std::string> want;
  };
  const std::vector<Row> rows = {
      {R"("both")", std::optional(Target::Both)},
      {R"({"both":null})", std::optional(Target::Both)},
      {R"({"repo":null})", std::optional(Target::Repo)},
      {R"("package")", std::optional(Target::Package)},
      {"null", std::optional<Target>{}},
      {R"("Both")", S("unknown variant `Both`, expected one of `repo`, `package`, `both`")},
      {R"("")", S("unknown variant ``, expected one of `repo`, `package`, `both`")},
      // The name is looked up before the entry's value.
      {R"({"Both":1})", S("unknown variant `Both`, expected one of `repo`, `package`, `both`")},
      {R"({"both":1})", S("invalid type: integer `1`, expected unit")},
      {R"({"both":{}})", S("invalid type: map, expected unit")},
      {"{}", S("invalid value: map, expected map with a single key")},
      {R"({"repo":null,"both":null})", S("invalid value: map, expected map with a single key")},
      {"2", S("invalid type: integer `2`, expected string or map")},
      {"true", S("invalid type: boolean `true`, expected string or map")},
      {R"(["both"])", S("invalid type: sequence, expected string or map")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    // The parse result is dereferenced at once, so the text of each row has to be valid JSON.
    auto got = value_list_from_json<Target>(*json_parse(row.json));
    // The pointer is set for each row that expects success, also when the optional it points to is
    // empty.
    if (const auto* want = std::get_if<std::optional<Target>>(&row.want)) {
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(got.value(), *want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message, std::get<std::string>(row.want));
    }
  }
  // The other two lists go through the same template. The error wording depends on the number of
  // values: three give "expected one of", two are joined by "or".
  EXPECT_EQ(value_list_from_json<BumpLevel>(Json("major")).value(), BumpLevel::Major);
  EXPECT_EQ(value_list_from_json<VerifySource>(Json("registry")).value(), VerifySource::Registry);
  EXPECT_EQ(value_list_from_json<VerifySource>(Json("Repo")).error().message,
            "unknown variant `Repo`, expected `registry` or `repo`");
}

TEST(CliJson, ARecordIsReadFromAnObjectOnly) {
  // Even an empty array is refused, so it is not taken for a record with all fields left out. The
  // message names the record type.
  EXPECT_EQ(record_from_json<Checks>(Json::array()).error().message, "invalid type: sequence, expected struct Checks");
  EXPECT_EQ(record_from_json<ScanSecrets>(Json("x")).error().message,
            "invalid type: string \"x\", expected struct ScanSecrets");
  // Null stands for an unset field but not for a whole record.
  EXPECT_EQ(record_from_json<Watch>(Json()).error().message, "invalid type: null, expected struct Watch");
}

// A non-negative number parsed from text is stored as unsigned, so the tables above do not reach a
// valid value in signed storage. This test does.
TEST(CliJson, IntegersBuiltInCodeAreIntegers) {
  // nlohmann stores an int written in code as a signed integer.
  EXPECT_EQ(record_from_json<Watch>(Json{{"timeout", 45}}).value().timeout, 45u);
  // The sign decides, not the way the number is stored: 45 held as a signed integer is accepted,
  // while -3 gets the range error.
  EXPECT_EQ(record_from_json<Watch>(Json{{"timeout", -3}}).error().message, "invalid value: integer `-3`, expected u64");
}

TEST(CliJson, DescribingFoundValues) {
  EXPECT_EQ(json_describe(Json()), "null");
  EXPECT_EQ(json_describe(Json(false)), "boolean `false`");
  // Signed and unsigned storage are described in the same way.
  EXPECT_EQ(json_describe(Json(7u)), "integer `7`");
  EXPECT_EQ(json_describe(Json(-7)), "integer `-7`");
  // Objects and lists are named by kind only; their contents are left out of the message.
  EXPECT_EQ(json_describe(Json::object()), "map");
  EXPECT_EQ(json_describe(Json::array()), "sequence");
  EXPECT_EQ(json_describe(Json("abc")), "string \"abc\"");
  EXPECT_EQ(json_describe(Json("a\"b\\c\nd\te\x01")), R"(string "a\"b\\c\nd\te\u{1}")");
  EXPECT_EQ(json_describe(Json("数据")), "string \"数据\"");
  // Invisible direction overrides are shown, not applied.
  EXPECT_EQ(json_describe(Json("a\u202Eb")), R"(string "a\u{202e}b")");

  // Whole numbers keep a ".0" so that they cannot be mistaken for integers, and minus zero keeps
  // its sign. The rows mark where the notation changes: 1e15 is still written out while 1e16 takes
  // an exponent, and 0.00001 is written out while 0.000001 becomes 1e-6. Digits are the shortest
  // that give the same double back, so 2 to the power of 64 ends in 552e19.
  const std::vector<std::pair<double, std::string>> floats = {
      {45.0, "45.0"},       {1.5, "1.5"},        {0.1, "0.1"},         {-0.0, "-0.0"},
      {0.0, "0.0"},         {100.0, "100.0"},    {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},              {1e16, "1e16"},       {1.5e16, "1.5e16"},
      {0.00001, "0.00001"}, {0.000001, "1e-6"},  {1.234e-7, "1.234e-7"}, {-2.5, "-2.5"},
      {18446744073709551616.0, "1.8446744073709552e19"},                 {1e300, "1e300"},
  };
  for (const auto& [value, text] : floats) EXPECT_EQ(json_float_text(value), text) << text;
}

TEST(CliJson, StepArgsFromJsonReplacesTheParsedRecord) {
  // `keep` starts as true, and the JSON does not mention it. The record expected below has it back
  // at its default, which shows that JSON replaces the earlier arguments and is not merged into
  // them.
  CliCommand command = Verify{.keep = true};
  // The result is empty on success and holds the error otherwise.
  EXPECT_FALSE(step_args_from_json(command, Json{{"from", "repo"}}));
  EXPECT_EQ(std::get<Verify>(command), (Verify{.from = VerifySource::Repo}));

  CliCommand unchanged = Publish{.force = true};
  const auto err = step_args_from_json(unchanged, Json{{"force", "yes"}});
  // Has to stop the test when there is no error, because the next line reads through the result.
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "invalid type: string \"yes\", expected a boolean");
  // A failed read leaves the command as it was, so the new record may only be stored once all of
  // it has been read.
  EXPECT_EQ(std::get<Publish>(unchanged), (Publish{.force = true}));

  // Every step reader accepts the empty object and gives the record of a
  // subcommand without options.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (([&] {
       CliCommand c(std::in_place_index<I>);
       EXPECT_FALSE(step_args_from_json(c, Json::object())) << kCommandNames[I];
       // Equality of variants covers the alternative held as well as its contents, so the step
       // must not turn into another one.
       EXPECT_EQ(c, CliCommand(std::in_place_index<I>)) << kCommandNames[I];
     }()),
     ...);
  }(std::make_index_sequence<kStepCount>{});
}

// The suffix DeathTest makes gtest run this suite before the others, as it advises for tests that
// start a child process.
TEST(CliJsonDeathTest, HookHasNoJsonForm) {
  CliCommand hook = Hook{"pre-tool-use"};
  // The hook command is not a step, so passing it here is a programming error: the process ends
  // with exit code 101 and a message, and no error value is returned. The statement runs in a
  // child process, so the test program survives it.
  EXPECT_EXIT((void)step_args_from_json(hook, Json::object()), testing::ExitedWithCode(101), "only step subcommands");
}

}  // namespace
}  // namespace kest
