#include "core/planning/angle_planner.hpp"

#include "core/foundation/logger.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <map>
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

template <class T>
T await(asio::awaitable<T> work)
{
    asio::io_context context;
    auto future = asio::co_spawn(context, std::move(work), asio::use_future);
    context.run();
    return future.get();
}

std::vector<VariantAngle> run(std::string prompt, int n, GenerateForMode generate, SignatureEmbedder embedder = {})
{
    return await(planVariantAngles(std::move(prompt), n, "html", std::move(generate), std::move(embedder)));
}

/// A sentence embedder that answers from a table by text, or fails when told to.
struct TestEmbedder {
    std::map<std::string, std::vector<double>> vectors;
    std::vector<std::vector<std::string>> calls;
    std::vector<int64_t> waits;
    bool unavailable = false;

    SignatureEmbedder bind()
    {
        return [this](std::vector<std::string> texts, int64_t waitMs, CancelSignal) -> asio::awaitable<std::optional<SignatureVectors>> {
            calls.push_back(texts);
            waits.push_back(waitMs);
            if (unavailable) {
                co_return std::nullopt;
            }
            SignatureVectors out;
            for (const std::string& text : texts) {
                auto it = vectors.find(text);
                out.push_back(it == vectors.end() ? std::nullopt : std::optional(it->second));
            }
            co_return out;
        };
    }
};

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

TEST_F(AnglePlanner, SemanticPassComparesTheEmbeddersVectors)
{
    // Variant 2 lies at cosine 0.936 of variant 1 and is swapped; variant 3 at 0.923 stays. Spare 1 is a
    // near duplicate too, so spare 2 is the first that fits.
    const std::vector<VariantAngle> angles = catalogVariantAngles(4);
    const std::vector<VariantAngle> spares = spareVariantAngles(4);
    TestEmbedder embedder;
    embedder.vectors = {{angleSignature(angles[0]), {1, 0, 0}},       {angleSignature(angles[1]), {117, 44, 0}},
                        {angleSignature(angles[2]), {12, 5, 0}},      {angleSignature(angles[3]), {0, 0, 1}},
                        {angleSignature(spares[0]), {1, 0.01, 0}},    {angleSignature(spares[1]), {0, 1, 0}}};
    std::vector<VariantAngle> result = await(dedupeVariantAngles(angles, 4, embedder.bind()));
    ASSERT_EQ(embedder.calls.size(), 1u);
    EXPECT_EQ(embedder.calls[0], dedupeSignatures(angles, 4));
    EXPECT_EQ(embedder.waits, std::vector<int64_t>{8'000});
    EXPECT_EQ(result[0], angles[0]);
    EXPECT_EQ(result[1].mechanic, spares[1].mechanic);
    EXPECT_EQ(result[1].angle, "Variant 2 — " + spares[1].mechanic);
    EXPECT_EQ(result[2], angles[2]);
    EXPECT_EQ(result[3], angles[3]);
}

TEST_F(AnglePlanner, SemanticPassFallsBack)
{
    std::vector<VariantAngle> twins = catalogVariantAngles(4);
    twins[1] = twins[0];
    struct Row {
        const char* name;
        bool installed;
        bool unavailable;
        bool swapped;
        size_t logged;
    };
    const Row rows[] = {
        {"no embedding service compares lexically", false, false, true, 0},
        {"a failed embedding keeps the angles", true, true, false, 1},
        {"vectors for no angle keep the angles", true, false, false, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_lines.clear();
        TestEmbedder embedder;
        embedder.unavailable = row.unavailable;
        std::vector<VariantAngle> result =
            await(dedupeVariantAngles(twins, 4, row.installed ? embedder.bind() : SignatureEmbedder()));
        EXPECT_EQ(result[1] != twins[1], row.swapped);
        EXPECT_EQ(m_lines.size(), row.logged);
    }
    TestEmbedder small;
    EXPECT_EQ(await(dedupeVariantAngles(catalogVariantAngles(3), 3, small.bind())), catalogVariantAngles(3));
    EXPECT_TRUE(small.calls.empty());
}

} // namespace
} // namespace zornes::planning
