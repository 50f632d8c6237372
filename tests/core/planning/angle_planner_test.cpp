#include "core/planning/angle_planner.hpp"

#include "core/foundation/logger.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

namespace zornes::planning {
namespace {

namespace asio = boost::asio;

struct Calls {
    std::vector<std::string> prompts;
    std::vector<std::string> roles;
    std::vector<std::string> shapes;
};

GenerateForMode scripted(Calls& calls, std::string reply, bool fail = false)
{
    return [&calls, reply, fail](std::string prompt, std::string, std::string role,
                                 std::string shape) -> asio::awaitable<std::string> {
        calls.prompts.push_back(prompt);
        calls.roles.push_back(role);
        calls.shapes.push_back(shape);
        if (fail) {
            throw std::runtime_error("no key for the planner");
        }
        co_return reply;
    };
}

std::vector<VariantAngle> run(std::string prompt, int n, GenerateForMode generate)
{
    asio::io_context context;
    auto future = asio::co_spawn(
        context, planVariantAngles(std::move(prompt), n, "html", std::move(generate), lexicalSignatureEmbedder()),
        asio::use_future);
    context.run();
    return future.get();
}

class AnglePlanner : public ::testing::Test {
protected:
    AnglePlanner()
    {
        m_previous = log::setSink([this](const log::LogLine& line) { m_lines.push_back(line.prefix + " " + line.message); });
    }
    ~AnglePlanner() override { log::setSink(m_previous); }

    std::vector<std::string> m_lines;
    log::Sink m_previous;
};

TEST_F(AnglePlanner, OneVariantNeedsNoModelCall)
{
    Calls calls;
    EXPECT_EQ(run("A bakery page", 1, scripted(calls, "[]")), catalogVariantAngles(1));
    EXPECT_TRUE(run("A bakery page", 0, scripted(calls, "[]")).empty());
    EXPECT_TRUE(calls.prompts.empty());
}

TEST_F(AnglePlanner, FailuresFallBackToTheCatalogue)
{
    struct Row {
        const char* name;
        std::string reply;
        bool fail;
        std::string logged;
    };
    const Row rows[] = {
        {"the call raises", "", true, "[planVariantAngles] planner call failed, using deterministic catalog."},
        {"no array", "I cannot help with that.", false,
         "[planVariantAngles] planner returned malformed JSON, using deterministic catalog."},
        {"an empty array", "```json\n[]\n```", false,
         "[planVariantAngles] planner returned malformed JSON, using deterministic catalog."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_lines.clear();
        Calls calls;
        EXPECT_EQ(run("A bakery page", 3, scripted(calls, row.reply, row.fail)), catalogVariantAngles(3));
        ASSERT_EQ(m_lines.size(), 1u);
        EXPECT_TRUE(m_lines[0].starts_with(row.logged)) << m_lines[0];
        EXPECT_EQ(calls.roles, std::vector<std::string>{"ARCHITECT"});
        EXPECT_EQ(calls.shapes, std::vector<std::string>{"planner"});
    }
}

TEST_F(AnglePlanner, ModelAnglesAreMergedAndMadeDistinct)
{
    Calls calls;
    std::string reply = "```json\n[{\"angle\": \"Sourdough at Dawn\", \"mechanic\": \"proofing timer\"},"
                        " {\"angle\": \"Crumb Map\", \"mechanic\": \"Proofing Timer\"}]\n```";
    std::vector<VariantAngle> angles = run("A bakery page", 3, scripted(calls, reply));
    ASSERT_EQ(angles.size(), 3u);
    EXPECT_EQ(angles[0].angle, "Sourdough at Dawn");
    EXPECT_EQ(angles[1].angle, "Variant 2 — " + spareVariantAngles(3)[0].mechanic);
    EXPECT_EQ(angles[2], catalogVariantAngles(3)[2]);
    ASSERT_EQ(calls.prompts.size(), 1u);
    EXPECT_EQ(calls.prompts[0], anglePlannerUserText("A bakery page", 3, "html"));
    EXPECT_TRUE(calls.prompts[0].starts_with("USER REQUEST: A bakery page\nVARIANT COUNT: 3\nOUTPUT MEDIUM: html\n\n"));
    EXPECT_TRUE(calls.prompts[0].ends_with("Return a JSON array of exactly 3 angle objects, ordered as variants 1..3."));
    EXPECT_TRUE(m_lines.empty());
}

} // namespace
} // namespace zornes::planning
