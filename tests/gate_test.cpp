#include "gate/gate.hpp"

#include <gtest/gtest.h>

namespace kest {
namespace {

TEST(Gate, ClassOfEveryName) {
  const std::pair<const char*, int> cases[] = {
      {"create-repo", 2}, {"release", 2}, {"publish", 2}, {"install-tool", 2},
      {"scaffold", 1}, {"commit", 1}, {"add-workflows", 1}, {"trusted-publishing", 1}, {"bump", 1},
      {"verify", 1}, {"login", 1},
      {"preflight", 0}, {"check-names", 0}, {"scan-secrets", 0}, {"checks", 0}, {"inspect", 0},
      {"watch", 0}, {"hook", 0}, {"self-test", 0},
  };
  for (const auto& [name, cls] : cases) {
    const auto got = gate_class_of(name);
    ASSERT_TRUE(got) << name;
    EXPECT_EQ(static_cast<int>(*got), cls) << name;
  }
  for (const char* name : {"Publish", " publish", "publish ", "help", ""}) EXPECT_FALSE(gate_class_of(name)) << name;
}

TEST(Gate, TablesInOrder) {
  std::vector<std::string> gated;
  for (const auto& row : STEPS)
    if (row.cls == GateClass::PublicOrIrreversible) gated.emplace_back(row.name);
  EXPECT_EQ(gated, (std::vector<std::string>{"create-repo", "release", "publish"}));
  EXPECT_EQ(STEPS.front().name, "preflight");
  EXPECT_EQ(STEPS.back().name, "publish");
  EXPECT_EQ(HELPERS[0].name, "login");
  EXPECT_EQ(HELPERS[3].name, "self-test");
}

TEST(Gate, RefusalCarriesThePhraseAndThePlan) {
  Plan plan;
  plan_push_run(plan, cmd_new("git", {"tag", "v1.0.0"}), "tag");
  const auto err = gate_refusal("release", plan);
  EXPECT_EQ(err.code, ErrorCode::E_CONFIRM_REQUIRED);
  EXPECT_EQ(err.message,
            "`release` is public or irreversible. Review the plan, then re-run with --confirm (or --dry-run to preview).");
  ASSERT_TRUE(err.details);
  EXPECT_EQ((*err.details)["plan"], plan_to_json(plan));
  EXPECT_EQ(gate_refusal("install-tool", Plan{}).message,
            "`install-tool` installs software on this machine. Review the plan, then re-run with --confirm (or "
            "--dry-run to preview).");
}

TEST(GateDeathTest, UnlistedStepIsABrokenInvariant) {
  EXPECT_EXIT(gate_class_of_listed("nope"), testing::ExitedWithCode(101), "step listed in gate::STEPS or gate::HELPERS");
}

}  // namespace
}  // namespace kest
