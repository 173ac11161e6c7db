#include "steps/gate_apply.hpp"
#include "steps/step_table.hpp"

#include <gtest/gtest.h>

#include "support/sandbox.hpp"
#include "support/text_lines.hpp"

namespace kest {
namespace {

using test::log_lines;
Plan sample_plan() {
  Plan plan;
  plan_push_run(plan, cmd_new("git", {"push", "origin", "main"}), "publish the branch");
  plan.context = {{"version", "1.2.3"}};
  return plan;
}

TEST(GateApply, Branches) {
  struct Case {
    std::string step;
    bool dry_run, confirm;
    std::string event;     // the gate's own log event
    bool executed;
    std::optional<ErrorCode> error;
  };
  const Case cases[] = {
      {"publish", true, true, "dry_run", false, std::nullopt},  // a dry run wins over --confirm
      {"publish", true, false, "dry_run", false, std::nullopt},
      {"publish", false, false, "refused", false, ErrorCode::E_CONFIRM_REQUIRED},
      {"install-tool", false, false, "refused", false, ErrorCode::E_CONFIRM_REQUIRED},
      {"publish", false, true, "execute", true, std::nullopt},
      {"bump", false, false, "execute", true, std::nullopt},  // class 1 needs no --confirm
      {"preflight", false, false, "execute", true, std::nullopt},
  };
  for (const auto& c : cases) {
    test::Sandbox box;
    StepContext ctx{box.root(), logger_new(c.step), c.confirm, c.dry_run};
    bool ran = false;
    const auto out = gate_apply(c.step, sample_plan(), ctx, [&](Plan plan) -> Result<Json> {
      ran = true;
      EXPECT_EQ(plan.cmds.size(), 1u);
      return Json{{"done", plan.context["version"]}};
    });
    EXPECT_EQ(ran, c.executed) << c.step;
    const auto lines = log_lines(box);
    ASSERT_EQ(lines.size(), 1u) << c.step;
    EXPECT_EQ(lines[0]["event"], c.event);
    const Json plan_json = plan_to_json(sample_plan());
    if (c.error) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().code, *c.error);
      EXPECT_EQ((*out.error().details)["plan"], plan_json);
      EXPECT_EQ(lines[0]["details"], (Json{{"reason", "missing --confirm"}}));
    } else if (c.dry_run) {
      ASSERT_TRUE(out);
      EXPECT_TRUE(out->dry_run);
      EXPECT_EQ(out->data, (Json{{"plan", plan_json}}));
      EXPECT_EQ(lines[0]["details"], (Json{{"plan", plan_json}}));
    } else {
      ASSERT_TRUE(out);
      EXPECT_FALSE(out->dry_run);
      EXPECT_EQ(out->data, (Json{{"done", "1.2.3"}}));
      EXPECT_EQ(lines[0]["details"], (Json{{"plan", plan_json}}));
    }
  }
}

// A planned command that the platform could not start (far longer than any
// command line it takes) stops the step before the gate, whatever the mode:
// nothing before it in the plan may run and leave the work half done.
TEST(GateApply, ACommandTooLongToStartRefusesThePlan) {
  for (const bool dry_run : {true, false}) {
    test::Sandbox box;
    StepContext ctx{box.root(), logger_new("release"), true, dry_run};
    Plan plan = sample_plan();
    plan_push_run(plan, cmd_new("gh", {"release", "create", "v1", "--notes", std::string(200 * 1024, 'n')}), "notes");
    bool ran = false;
    const auto out = gate_apply("release", std::move(plan), ctx, [&](Plan) -> Result<Json> {
      ran = true;
      return Json::object();
    });
    EXPECT_FALSE(ran);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, ErrorCode::E_PRECONDITION);
    EXPECT_TRUE(out.error().message.starts_with("`gh release create v1 --notes nnnn")) << out.error().message.substr(0, 60);
    EXPECT_NE(out.error().message.find("` is longer than this system can start ("), std::string::npos);
    EXPECT_TRUE(out.error().message.ends_with(" holds at most 131071 bytes); nothing was run") ||
                out.error().message.ends_with(" holds at most 32766 characters); nothing was run"))
        << out.error().message.substr(out.error().message.size() - 100);
  }
}

TEST(GateApply, ExecuteFailureIsTheOutcome) {
  test::Sandbox box;
  StepContext ctx{box.root(), logger_new("commit"), false, false};
  const auto out = gate_apply("commit", Plan{}, ctx, [](Plan) -> Result<Json> {
    return StepError(ErrorCode::E_DIRTY_TREE, "dirty", Json{{"paths", Json::array({"a"})}});
  });
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, ErrorCode::E_DIRTY_TREE);
  EXPECT_EQ(out.error().details, (Json{{"paths", Json::array({"a"})}}));
}

TEST(GateApplyDeathTest, UnlistedStepStops) {
  StepContext ctx{".", Logger{"t", "t", std::nullopt}, false, false};
  EXPECT_EXIT(gate_apply("nope", Plan{}, ctx, [](Plan) -> Result<Json> { return Json(nullptr); }),
              testing::ExitedWithCode(101), "every step is listed in gate::STEPS or gate::HELPERS");
}

}  // namespace
}  // namespace kest

namespace kest {
namespace {

Result<Plan> synthetic_publish_plan(const Publish& args, const StepContext&) {
  if (args.registry == "broken") return StepError(ErrorCode::E_NOT_FOUND, "no manifest");
  Plan plan;
  plan_push_run(plan, cmd_new("npm", {"publish"}), "publish");
  return plan;
}

Result<Json> synthetic_publish_execute(const Publish& args, const StepContext&, Plan plan) {
  return Json{{"force", args.force}, {"ran", plan.cmds.size()}};
}

TEST(StepTable, PlannedStepThroughTheGate) {
  constexpr StepRunner runner = planned_step<Publish, synthetic_publish_plan, synthetic_publish_execute>;
  test::Sandbox box;
  const CliCommand cmd = Publish{.force = true};
  const auto refused = runner(cmd, StepContext{box.root(), logger_new("publish"), false, false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::E_CONFIRM_REQUIRED);
  EXPECT_TRUE(refused.error().message.starts_with("`publish` is public or irreversible."));
  const auto ran = runner(cmd, StepContext{box.root(), logger_new("publish"), true, false});
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->data, (Json{{"force", true}, {"ran", 1}}));
  // A planning failure is the outcome, also under --dry-run, and the gate logs nothing.
  const auto broken = runner(CliCommand{Publish{.registry = "broken"}},
                             StepContext{box.root(), logger_new("publish"), false, true});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, ErrorCode::E_NOT_FOUND);
  const auto lines = log_lines(box);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["event"], "refused");
  EXPECT_EQ(lines[1]["event"], "execute");
}

}  // namespace
}  // namespace kest
