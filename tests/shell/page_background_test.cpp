// The colour each web view shows before its page paints is the page's own.
#include "shell/page_background.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>

namespace zornes::shell {
namespace {

// A path is joined to ZORNES_SOURCE_DIR, so the result does not depend on the working directory. A
// file that cannot be opened gives an empty string rather than an error here.
std::string readSource(const std::string& path)
{
    std::ifstream in(std::string(ZORNES_SOURCE_DIR) + "/" + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `theme` is the key read from the first token named "paper"; a token without that key makes `at`
// throw.
std::string paper(const char* theme)
{
    for (const auto& token : nlohmann::json::parse(readSource("ui/foundation/designTokens.json")))
        if (token.at("name") == "paper")
            return token.at(theme).get<std::string>();
    return "";
}

TEST(PageBackground, EachWindowTakesItsPagesGroundInTheStoredTheme)
{
    struct Case {
        const char* label;
        std::optional<std::string> theme;
        std::string expected;
    };
    // A missing theme and an unknown one such as "sepia" both expect the light paper, while the
    // splash keeps one colour whatever is stored.
    const std::vector<Case> cases = {
        {"splash", std::nullopt, "#0a0a0f"},
        {"splash", "light", "#0a0a0f"},
        {"main", "dark", paper("dark")},
        {"main", "light", paper("light")},
        {"main", std::nullopt, paper("light")},
        {"main", "sepia", paper("light")},
    };
    // Ties the splash literal above to the stylesheet.
    ASSERT_NE(readSource("pages/intro/intro.css").find("background: #0a0a0f;"), std::string::npos);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.theme.value_or("none"));
        EXPECT_EQ(page_background(c.label, c.theme), c.expected);
    }
}

} // namespace
} // namespace zornes::shell
