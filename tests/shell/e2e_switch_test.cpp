// The end-to-end page-script switch, compiled twice from the same sources: as
// the product builds it and as a test build (ZORNES_E2E_AUTOMATION) does.
#include "shell/e2e_switch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zornes::shell {
namespace {

#ifdef ZORNES_E2E_AUTOMATION
constexpr bool TEST_BUILD = true;
#else
constexpr bool TEST_BUILD = false;
#endif

class E2eSwitch : public ::testing::Test {
protected:
    void TearDown() override
    {
        ::unsetenv("ZORNES_E2E_SCRIPT");
        ::unsetenv("ZORNES_E2E_RESULT");
    }
};

TEST_F(E2eSwitch, OnlyATestBuildTakesTheScriptTheEnvironmentNames)
{
    ::setenv("ZORNES_E2E_SCRIPT", "/tmp/page-checks.js", 1);
    ::setenv("ZORNES_E2E_RESULT", "/tmp/result.json", 1);
    EXPECT_EQ(e2e_switch_built(), TEST_BUILD);
    auto script = requested_e2e_script();
    if (TEST_BUILD) {
        ASSERT_TRUE(script.has_value());
        EXPECT_EQ(script->script_path, "/tmp/page-checks.js");
        EXPECT_EQ(script->result_path, "/tmp/result.json");
    } else {
        EXPECT_FALSE(script.has_value()) << "a product build ran " << script->script_path;
    }
}

TEST_F(E2eSwitch, NoBuildRunsAScriptWhenNoneIsNamed)
{
    ::setenv("ZORNES_E2E_SCRIPT", "", 1);
    EXPECT_FALSE(requested_e2e_script().has_value());
}

} // namespace
} // namespace zornes::shell
