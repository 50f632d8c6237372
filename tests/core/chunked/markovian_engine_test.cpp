/*
 * Runs whole chains of the chunked engine against a scripted model and checks both sides: the
 * requests the engine sent and the outcome it returned. Each chunk reply may carry a state block,
 * which the engine hands to the next request in place of the full earlier text; a state that is
 * too short costs an extra compressor request, and a completed chain ends with a reflection
 * request. The scripted replies are used up in request order, so a script has to list them in
 * exactly that order. Time and randomness are fixed, which makes ids and figures exact.
 */
#include "chunked_testing.hpp"

#include "core/chunked/chunk_text.hpp"

#include <gtest/gtest.h>

namespace zornes::chunked {
namespace {

using testing::FixedClock;
using testing::ScriptedModel;
using testing::runToEnd;

/// A reply of `tokens` tokens of text (4 characters each, all `fill`) ending with a state block.
std::string replyOf(int64_t tokens, const std::string& marker, char fill = 'x')
{
    // The marker counts toward the size: for 1000 tokens and a 39-character marker the body is
    // 4000 - 39 = 3961 letters. The marker must therefore fit within tokens * 4 characters.
    std::string body(static_cast<std::size_t>(tokens * 4 - static_cast<int64_t>(marker.size())), fill);
    return body + marker;
}

// Holds what one chain needs. The clock and model hand out functions that point back at them, so
// the harness has to stay in place while a chain runs. A fresh harness per chain keeps requests,
// logs and progress apart.
struct EngineHarness {
    boost::asio::io_context io;
    FixedClock clock;
    MarkovianProgress progress{io.get_executor(), clock.sources()};
    ScriptedModel model;

    MarkovianOutcome run(MarkovianOptions options)
    {
        return runToEnd(io, runMarkovianEngine(model.generate(), std::move(options), progress, clock.sources()));
    }
};

// The state text after the marker is 40 characters, long enough to be carried over without asking
// the compressor.
const std::string STATE_A = "[STATE_CHECKPOINT]\nParser written; tests open; keep SQLite.";

TEST(MarkovianEngine, ContinuationPromptCarriesTheStateAndOneEllipsis)
{
    EngineHarness h;
    // Two chunks and the reflection: the final marker in the second reply ends the chain, so the
    // third reply answers the summary request.
    h.model.replies = {"Plan and parser.\n" + STATE_A,
                       "Tests written.\n[STATE_CHECKPOINT]\nAll tests pass and docs written.\n[TASK_COMPLETE]",
                       "Synthesis."};
    MarkovianOptions options;
    options.goal = "Build a parser";
    options.baseSystemInstruction = "BASE";
    options.modelId = "gpt-test";
    MarkovianOutcome out = h.run(options);

    ASSERT_EQ(h.model.requests.size(), 3u);
    const ChunkRequest& second = h.model.requests[1];
    // The label "(truncated)" and the ellipsis appear even though this goal is short enough to fit
    // whole.
    EXPECT_EQ(second.prompt, "ORIGINAL GOAL (truncated): Build a parser…\n\nPREVIOUS CARRYOVER STATE:\n"
                             "Parser written; tests open; keep SQLite.\n\nProduce chunk 2 now. Make tangible progress; "
                             "remember the marker rules.");
    EXPECT_TRUE(second.systemInstruction.starts_with(
        "BASE\n\nYou are continuing an architect-mode chunked build. You only see compressed carryover state from the "
        "previous step, NOT the full prior output.\n\nResume from the carryover. Do NOT repeat work the carryover "
        "indicates is done.\n\nMARKER RULES (strict):\n"));
    EXPECT_EQ(second.maxOutputTokens, 8000);
    EXPECT_EQ(h.model.requests[0].prompt, "USER GOAL:\nBuild a parser\n\nProduce chunk 1 now. Remember the marker rules.");
    // The reflection is asked without the base instruction, over the joined text.
    const ChunkRequest& reflection = h.model.requests[2];
    EXPECT_EQ(reflection.maxOutputTokens, 1500);
    EXPECT_TRUE(reflection.systemInstruction.starts_with("You are summarizing a long chunked task that just completed."));
    EXPECT_NE(reflection.prompt.find("FINAL CARRYOVER STATE:\nAll tests pass and docs written.\n\nFULL OUTPUT"),
              std::string::npos);

    EXPECT_TRUE(out.run.completed);
    ASSERT_EQ(out.run.chunks.size(), 2u);
    // A chunk records the carryover it was given, not the state it produced, so the first one has
    // none and the second holds the first one's state.
    EXPECT_EQ(out.run.chunks[0].carryover, "");
    EXPECT_EQ(out.run.chunks[1].carryover, "Parser written; tests open; keep SQLite.");
    EXPECT_EQ(out.run.reflection, "Synthesis.");
    // The name the model reports in its reply replaces the requested "gpt-test".
    EXPECT_EQ(out.run.modelId, "model-answered");
    EXPECT_EQ(out.text, out.run.chunks[0].content + "\n\n" + out.run.chunks[1].content +
                            "\n\n---\n\n**Synthesis**\n\nSynthesis.");
    // The fixed random value 0.5 picks digit 18 of 36, which is "i", six times over.
    EXPECT_EQ(out.run.id, "markov-" + toBase36(1'700'000'000'000) + "-iiiiii");
    EXPECT_EQ(h.progress.getState().phase, "complete");
}

TEST(MarkovianEngine, ResearchPromptsAndShortStateAsksTheCompressor)
{
    EngineHarness h;
    // A state block of 23 characters is too short; the compressor's bullets are taken.
    h.model.replies = {"Question defined.\n[STATE]\n" + std::string(23, 's'), "- bullet one done\n- bullet two open",
                       "Branch advanced.\n[STATE] Final branch closed with evidence.\n[FINAL]", "Summary"};
    MarkovianOptions options;
    options.goal = std::string(250, 'g');
    options.mode = ChunkMode::Research;
    options.config = Json{{"carryoverTokens", 128}};
    MarkovianOutcome out = h.run(options);

    // The order is chunk 1, compressor, chunk 2, reflection; the second reply carries a usable
    // state, so no second compressor request follows.
    ASSERT_EQ(h.model.requests.size(), 4u);
    EXPECT_EQ(h.model.requests[0].prompt.substr(0, 16), "RESEARCH PROMPT:");
    const ChunkRequest& compressor = h.model.requests[1];
    EXPECT_EQ(compressor.maxOutputTokens, 256);
    EXPECT_TRUE(compressor.systemInstruction.starts_with("You compress the state of an in-progress chunked task.\n"));
    // Nothing was carried into chunk 1, hence "(none)" as the previous state.
    EXPECT_TRUE(compressor.prompt.starts_with("BUDGET: ~128 tokens.\n\nPREVIOUS STATE:\n(none)\n\nNEW CHUNK OUTPUT (preview):\n"));
    EXPECT_EQ(h.model.requests[2].prompt,
              "ORIGINAL RESEARCH PROMPT (truncated): " + std::string(200, 'g') +
                  "…\n\nPREVIOUS CARRYOVER STATE:\n- bullet one done\n- bullet two open\n\nProduce chunk 2 now. Remember "
                  "the marker rules.");
    EXPECT_EQ(out.run.mode, "RESEARCH");
    // Only the continuation prompt shortens the goal to 200 characters; the stored run keeps all
    // 250.
    EXPECT_EQ(out.run.prompt.size(), 250u);
}

TEST(MarkovianEngine, SavingsOfThreeChunksAgainstARereadingChain)
{
    EngineHarness h;
    const std::string marker = "\n[STATE] " + std::string(30, 'k');
    // Different fill letters keep the replies distinct, since a chunk that repeats the chain would
    // end it early.
    h.model.replies = {replyOf(1000, marker, 'a'), replyOf(1000, marker, 'b'), replyOf(1000, "[TASK_COMPLETE]", 'c'),
                       "Done."};
    MarkovianOutcome out = h.run(MarkovianOptions{.goal = "g"});
    ASSERT_EQ(out.run.chunks.size(), 3u);
    // Cleaned chunks lose their markers; the savings follow the cleaned estimates.
    int64_t used = 0;
    for (const auto& chunk : out.run.chunks)
        used += chunk.tokens;
    const ChainSavings expected = chainSavings(out.run.chunks, 256);
    EXPECT_EQ(out.run.totalTokensUsed, used);
    EXPECT_EQ(out.run.totalTokensSaved, expected.saved);

    std::vector<MarkovianChunk> even{{1, 1000, "", ""}, {2, 1000, "", ""}, {3, 1000, "", ""}};
    ChainSavings figures = chainSavings(even, 256);
    // Rereading costs 1000 + 2000 + 3000 = 6000, while the chain costs 3 * (1000 + 256) = 3768.
    // The difference of 2232 is 37.2 percent of 6000.
    EXPECT_EQ(figures.standard, 6000);
    EXPECT_EQ(figures.chunked, 3768);
    EXPECT_EQ(figures.saved, 2232);
    EXPECT_DOUBLE_EQ(figures.efficiencyPercent, 37.2);
    ChainSavings single = chainSavings({{1, 1000, "", ""}}, 256);
    // Worked the same way, one chunk would give 1000 - 1256 = -256; the reported saving is 0.
    EXPECT_EQ(single.saved, 0);
    EXPECT_EQ(single.efficiencyPercent, 0);
}

TEST(MarkovianEngine, FailuresAndLimits)
{
    struct Case {
        const char* name;
        std::deque<std::optional<std::string>> replies;
        Json config;
        // When set, the run has to throw this message, and chunks and completed are not looked at.
        // Otherwise the run has to return an outcome.
        std::optional<std::string> thrown;
        std::size_t chunks;
        bool completed;
        std::string phase;
    };
    const std::string step = "Step one done.\n" + STATE_A;
    // The text differs from the first step so that the second chunk counts as new; a repeat would
    // end the chain as completed instead of reaching the chunk limit.
    const std::string nextStep = "Step two done.\n" + STATE_A;
    // A failure in chunk 1 leaves nothing to keep and is thrown. Once a chunk is held, a failure
    // returns the shortened chain with a stop reason. A reply of only a marker is empty after
    // cleaning and counts as a failure too.
    const Case cases[] = {
        {"chunk 1 fails", {std::nullopt}, Json::object(), "provider exploded", 0, false, "error"},
        {"chunk 1 empty", {"[STATE_CHECKPOINT]"}, Json::object(),
         "Chunk 1 returned no usable text (likely safety filter or empty completion).", 0, false, "error"},
        {"later chunk fails keeps the chain", {step, std::nullopt}, Json::object(), std::nullopt, 1, false, "error"},
        {"max chunks without a final marker", {step, nextStep}, Json{{"maxChunks", 2}}, std::nullopt, 2, false, "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        h.model.replies = c.replies;
        MarkovianOptions options{.goal = "g", .config = c.config};
        if (c.thrown) {
            try {
                h.run(options);
                // Reached only if the run returned normally, which would otherwise pass unnoticed.
                ADD_FAILURE() << "no error";
            } catch (const std::exception& error) {
                EXPECT_EQ(std::string(error.what()), *c.thrown);
            }
        } else {
            MarkovianOutcome out = h.run(options);
            EXPECT_EQ(out.run.chunks.size(), c.chunks);
            EXPECT_EQ(out.run.completed, c.completed);
            EXPECT_FALSE(out.run.reflection.has_value());
            EXPECT_FALSE(out.stopReason.empty());
        }
        // Checked on both paths: a chain that returned its partial result still reports "error",
        // and progress is no longer active even after a throw.
        EXPECT_EQ(h.progress.getState().phase, c.phase);
        EXPECT_FALSE(h.progress.getState().isActive);
    }
}

TEST(MarkovianEngine, CancellationEndsTheChainAndSkipsTheReflection)
{
    EngineHarness h;
    auto source = CancelSource::create();
    h.model.replies = {"One.\n" + STATE_A, "Two.\n" + STATE_A, "Three.\n" + STATE_A};
    // Cancelled while chunk 2 is answered: the chain stops before chunk 3.
    h.model.beforeAnswer = [&](std::size_t index) {
        // Indexes start at 0, so this is the second request. The cancel comes before its reply is
        // handed over, and that reply is still kept as chunk 2.
        if (index == 1)
            source->cancel();
    };
    MarkovianOutcome out = h.run(MarkovianOptions{.goal = "g", .signal = source});
    ASSERT_EQ(out.run.chunks.size(), 2u);
    // Cleaning removes the marker but keeps the state's text, with the blank line where the marker
    // stood.
    EXPECT_EQ(out.run.chunks[1].content, "Two.\n\nParser written; tests open; keep SQLite.");
    // The third reply stays unused, and no reflection is requested either.
    EXPECT_EQ(h.model.requests.size(), 2u);
    EXPECT_FALSE(out.run.completed);
    EXPECT_FALSE(out.run.reflection);
    const auto& logs = h.progress.getState().logs;
    bool aborted = false;
    for (const auto& entry : logs)
        aborted = aborted || entry.message == "Aborted before chunk dispatch";
    EXPECT_TRUE(aborted);
}

TEST(MarkovianEngine, TheReflectionSeesACutTextAndTheCodeOfTheWholeChain)
{
    EngineHarness h;
    // 24,000 characters of code in one block, so the text the reflection sees is cut.
    const std::string code = "```cpp\n" + std::string(24000, 'c') + "\n```";
    // The second fence has no language and comes after the long block, beyond the point where the
    // text is cut.
    h.model.replies = {"Intro.\n" + code + "\n```\nnotes\n```\n[STATE] The code is complete and reviewed.\n[TASK_COMPLETE]",
                       "Synthesis."};
    MarkovianOutcome out = h.run(MarkovianOptions{.goal = "Write the parser"});
    ASSERT_EQ(h.model.requests.size(), 2u);
    const std::string& prompt = h.model.requests[1].prompt;
    // The "notes" block is listed although the cut text no longer reaches it, so the artifact
    // summary is made from the whole output.
    EXPECT_NE(prompt.find("CODE ARTIFACTS:\n1× cpp (~6001 tokens), 1× plain (~2 tokens)\n\nFULL OUTPUT (may be truncated):\n"),
              std::string::npos);
    EXPECT_NE(prompt.find(std::string(100, 'c') + "\n…(truncated)\n\nSummarize what was produced"), std::string::npos);
    // The code alone has 24,000 characters, so a prompt below 21,000 cannot hold it all.
    EXPECT_LT(prompt.size(), 21000u);
    EXPECT_TRUE(out.text.ends_with("---\n\n**Synthesis**\n\nSynthesis."));
}

TEST(MarkovianEngine, OutputThatIsNotProseHoldsOnlyTheChunksOwnText)
{
    const std::string page = "<!DOCTYPE html>\n<html><body><p>Hi</p></body></html>";
    for (bool prose : {true, false}) {
        SCOPED_TRACE(prose ? "prose" : "html");
        EngineHarness h;
        h.model.replies = {"<!DOCTYPE html>\n<html><body>\n" + STATE_A,
                           "<p>Hi</p></body></html>\n[STATE] The page is complete and valid.\n[TASK_COMPLETE]",
                           "The page greets."};
        MarkovianOptions options{.goal = "Make a page"};
        options.prose = prose;
        MarkovianOutcome out = h.run(options);
        // The reflection is requested and stored in both modes; prose decides only whether it is
        // added to the text.
        EXPECT_EQ(out.run.reflection, std::optional<std::string>("The page greets."));
        if (prose) {
            EXPECT_TRUE(out.text.ends_with("**Synthesis**\n\nThe page greets.")) << out.text;
        } else {
            // The state's text is left out as well as its marker, since a sentence inside the page
            // would spoil it. The two pieces are joined by a blank line.
            EXPECT_EQ(out.text, "<!DOCTYPE html>\n<html><body>\n\n<p>Hi</p></body></html>");
        }
    }
}

TEST(MarkovianEngine, AChainEndsWhenAChunkAddsNothingNew)
{
    const std::string answer = "The answer is 42, because six times seven is forty-two.";
    struct Case {
        const char* name;
        std::deque<std::optional<std::string>> replies;
        std::size_t chunks;
        std::string note;
    };
    // The 4000 letters alone make 1000 tokens, a full chunk at the size set below, so this reply
    // cannot end the chain for being short.
    const std::string longStep = std::string(4000, 'x') + "\n" + STATE_A;
    // The short answer has 55 characters, and 55 / 4 rounds up to the 14 tokens in its note. In
    // the other two cases chunk 2 is asked for but dropped, so one chunk remains.
    const std::vector<Case> cases = {
        {"a complete short answer without any marker", {answer, "Reflection."}, 1,
         "Chain ended after chunk 1: it came back far below the chunk size (14 of 1000 tokens) and asked for no "
         "continuation."},
        {"the same answer again with a state", {longStep, longStep, "Reflection."}, 1,
         "Chain ended after chunk 1: chunk 2 repeated what the chain holds."},
        {"a chunk with nothing but its state", {longStep, STATE_A, "Reflection."}, 1,
         "Chain ended after chunk 1: chunk 2 repeated what the chain holds."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        h.model.replies = c.replies;
        MarkovianOutcome out = h.run(MarkovianOptions{.goal = "g", .config = Json{{"chunkSize", 1000}}});
        EXPECT_EQ(out.run.chunks.size(), c.chunks);
        // These chains count as completed without a final marker. The reason goes into endNote,
        // while stopReason stays empty, unlike in the failure cases.
        EXPECT_TRUE(out.run.completed);
        EXPECT_EQ(out.endNote, c.note);
        EXPECT_TRUE(out.stopReason.empty());
        bool logged = false;
        for (const auto& entry : h.progress.getState().logs)
            logged = logged || entry.message == c.note;
        EXPECT_TRUE(logged);
        // One chunk call more than the chain holds at most, then the reflection.
        EXPECT_LE(h.model.requests.size(), c.chunks + 2);
    }
}

} // namespace
} // namespace zornes::chunked
