// Mining interactions and documents, with a scripted generator.
#include "memory_fixture.hpp"

#include "core/memory/document_intake.hpp"
#include "core/memory/memory_mining.hpp"

namespace zornes::memory {
namespace {

using testing::MemoryFixture;

// One call to the generator, kept so that tests can check what would have left the program.
struct Seen {
    std::string prompt;
    std::string system;
};

/// A generator that answers `answer` (or throws when it is "throw") and keeps what it was asked.
MiningGenerator scripted(std::string answer, std::vector<Seen>& seen)
{
    // The answer is copied but the list is held by reference, so `seen` must outlive the
    // generator.
    return [answer, &seen](std::string prompt, std::string system) -> boost::asio::awaitable<std::string> {
        // Recorded before the throw, so a failed call is counted as well.
        seen.push_back({prompt, system});
        if (answer == "throw")
            throw std::runtime_error("provider down");
        co_return answer;
    };
}

// Parsing never fails loudly: whatever is not a JSON list gives no items, and unusable entries in
// a list are skipped one by one.
TEST(MemoryMining, TheAnswerIsAFencedOrBareJsonListOfTextsOfAtLeastEightCharacters)
{
    struct Case {
        std::string answer;
        std::vector<std::string> items;
    };
    // In the first case the fence is upper case, "short" falls out with 5 characters, and the
    // third text is kept without its outer spaces. The second case drops a number and a null.
    // Prose, an object with a list inside and an empty answer give nothing.
    const Case cases[] = {
        {"```JSON\n[\"Prefers dark mode\", \"short\", \"  Uses pnpm workspaces  \"]\n```  ", {"Prefers dark mode", "Uses pnpm workspaces"}},
        {"[\"Deploys on Fridays\", 3, null]", {"Deploys on Fridays"}},
        {"Here is what I found: the user likes tea.", {}},
        {"{\"items\": [\"Deploys on Fridays\"]}", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(parseMinedItems(c.answer), c.items);
    }
}

// Bounds what one answer can put into the store, however much the model returns.
TEST(MemoryMining, AnAnswerGivesAtMostTwentyItemsOfAtMostFiveHundredCharacters)
{
    Json answer = Json::array();
    // Too long rather than too short: it is cut to 500 characters and still takes up a place.
    answer.push_back(std::string(100'000, 'a'));
    for (int i = 0; i < 5000; ++i)
        answer.push_back("Remembered fact number " + std::to_string(i));
    std::vector<std::string> items = parseMinedItems(answer.dump());
    ASSERT_EQ(items.size(), 20u);
    EXPECT_EQ(items[0], std::string(500, 'a'));
    // The long text has index 0, so index n holds fact n − 1 and the twentieth item is fact 18.
    EXPECT_EQ(items[19], "Remembered fact number 18");
}

// A usable list gives one memory per item. When the model answers prose, throws or is absent, the
// interaction's own text is captured instead, so a failing provider does not lose it.
TEST_F(MemoryFixture, AnInteractionBecomesOneMemoryPerItemOrADirectCapture)
{
    std::vector<Seen> seen;
    // Of the three items, "tiny" is below the eight characters an item needs, which leaves two.
    auto items = run(mineInteraction(store(), {"correction", "Never use semicolons in our TypeScript", {}},
                                     scripted("```json\n[\"No semicolons in TypeScript code\", \"tiny\", \"Prefers a terse code style\"]\n```", seen)));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].content, "No semicolons in TypeScript code");
    EXPECT_EQ(items[0].type, "preference");
    EXPECT_EQ(items[0].layer, "short_term");
    EXPECT_EQ(items[0].tags, (std::vector<std::string>{"source:interaction", "event:correction"}));
    EXPECT_EQ(items[0].source, "interaction:correction");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].prompt, "Event type: correction\nContent:\nNever use semicolons in our TypeScript");
    // The instruction depends on the event type, so it is compared with the one for "correction".
    EXPECT_EQ(seen[0].system, miningInstruction("correction"));

    // Longer than the 280 characters a direct capture keeps, so the cut is visible.
    const std::string longPrompt = std::string(300, 'x');
    // Prose and an exception have to end the same way, and the exception must not reach the
    // caller.
    for (const char* answer : {"plain prose, not a list", "throw"}) {
        SCOPED_TRACE(answer);
        auto captured = run(mineInteraction(store(), {"chat_message", longPrompt, {}}, scripted(answer, seen)));
        ASSERT_EQ(captured.size(), 1u);
        EXPECT_EQ(captured[0].content, std::string(280, 'x'));
        EXPECT_EQ(captured[0].type, "general");
    }
    // Blank content gives no memory, not even by direct capture.
    EXPECT_TRUE(run(mineInteraction(store(), {"chat_message", "   ", {}}, scripted("", seen))).empty());
    // The empty generator stands for having no model at all.
    EXPECT_EQ(run(mineInteraction(store(), {"chat_message", "Remember the staging URL", {}}, {})).size(), 1u);
}

// The two limits differ: the model gets up to 12,000 characters with the layout kept, while a
// direct capture takes 280 and collapses the whitespace.
TEST_F(MemoryFixture, ADocumentIsSentCutToTwelveThousandCharactersAndCapturedAsWorkingFacts)
{
    std::vector<Seen> seen;
    // The opening part is 14 characters long, with three spaces and two line breaks that show
    // where whitespace is collapsed.
    const std::string body = "Intro   text\n\n" + std::string(20'000, 'a');
    auto captured = run(mineDocument(store(), {"notes.md", body}, scripted("not json", seen)));
    ASSERT_EQ(seen.size(), 1u);
    // The marker is added after the cut, so it comes on top of the 12,000 characters.
    const std::string expectedBody = body.substr(0, 12'000) + "\n…(truncated)";
    EXPECT_EQ(seen[0].prompt, "Document: notes.md\n\n" + expectedBody);
    EXPECT_EQ(seen[0].system, DOCUMENT_MINING_INSTRUCTION);
    ASSERT_EQ(captured.size(), 1u);
    // The 280 characters are counted before whitespace is collapsed: 14 for the opening plus 266
    // of the filler. The opening then shrinks to 11, and the file name in front is not counted.
    EXPECT_EQ(captured[0].content, "notes.md: Intro text " + std::string(280 - 14, 'a'));
    EXPECT_EQ(captured[0].layer, "working");
    EXPECT_EQ(captured[0].type, "factual");
    EXPECT_EQ(captured[0].tags, (std::vector<std::string>{"source:document", "document:notes.md"}));
    // Either the extension, in any case, or a text MIME type is enough.
    EXPECT_TRUE(isMineableFile("notes.TXT", ""));
    EXPECT_TRUE(isMineableFile("data.bin", "text/plain"));
    EXPECT_FALSE(isMineableFile("photo.png", "image/png"));
}

// Secrets must be removed at two points: before the prompt is sent, and again before a memory is
// stored, because an answer can contain them too.
TEST_F(MemoryFixture, AnAttachedFileWithCredentialsGivesNoMemoryOrPromptHoldingThem)
{
    const std::string key = "sk-proj-abcdEFGH1234ijklMNOP5678";
    const std::string password = "correct-horse-battery";
    const std::string config = "{\n  \"service\": \"billing\",\n  \"api_key\": \"" + key + "\",\n  \"password\": \"" +
                               password + "\"\n}\n";
    // The MIME type is empty, so the file is accepted by its name.
    auto attached = [&](std::string name) {
        return AttachedFile{std::move(name), "", std::vector<uint8_t>(config.begin(), config.end())};
    };
    std::vector<Seen> seen;
    // The model echoes the key it may still find; without a model the file is captured directly.
    auto echoed = run(mineAttachedFiles(store(), {attached("config.json")},
                                        scripted("[\"Billing uses the key " + key + "\"]", seen)));
    auto captured = run(mineAttachedFiles(store(), {attached("deploy.json")}, MiningGenerator{}));
    ASSERT_EQ(echoed.mined, std::vector<std::string>{"config.json"});
    ASSERT_EQ(captured.mined, std::vector<std::string>{"deploy.json"});
    // One call for two files, as the second had no generator.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].prompt.find(key), std::string::npos) << seen[0].prompt;
    EXPECT_EQ(seen[0].prompt.find(password), std::string::npos) << seen[0].prompt;
    // Redaction takes the values and leaves the rest of the file readable for the model.
    EXPECT_NE(seen[0].prompt.find("\"service\": \"billing\""), std::string::npos);
    const auto stored = store().records();
    ASSERT_EQ(stored.size(), 2u);
    for (const auto& memory : stored) {
        SCOPED_TRACE(memory.content);
        EXPECT_EQ(memory.content.find(key), std::string::npos);
        EXPECT_EQ(memory.content.find(password), std::string::npos);
        // The marker must be there too, because a text that was simply dropped would also pass the
        // two checks above.
        EXPECT_NE(memory.content.find("[redacted]"), std::string::npos);
    }
}

TEST_F(MemoryFixture, APromptWithAKeyIsMinedWithNoPromptOrMemoryHoldingIt)
{
    const std::string key = "sk-proj-abcdEFGH1234ijklMNOP5678";
    const std::string token = "ghp_" + std::string(36, 'Z');
    const std::string prompt = "Deploy with export GITHUB_TOKEN=" + token + " and the key " + key + " please";
    // A key that straddles the cut of what the model is sent leaves no part behind either.
    const std::string straddling = std::string(3'990, 'a') + " " + key;
    struct Case {
        const char* label;
        std::string content;
        // Absent means that there is no generator, which is not the same as an answer of no use.
        std::optional<std::string> answer;
    };
    const std::vector<Case> cases = {
        {"the model echoes the key", prompt, "[\"Deploys use the key " + key + " and " + token + "\"]"},
        {"the model answers prose: direct capture", prompt, "no list here"},
        {"no model: direct capture", prompt, std::nullopt},
        {"a key at the cut", straddling, "not json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // New for each case, and declared before the generator that refers to it.
        std::vector<Seen> seen;
        MiningGenerator generator = c.answer ? scripted(*c.answer, seen) : MiningGenerator{};
        auto made = run(mineInteraction(store(), {"chat_message", c.content, {}}, generator));
        ASSERT_EQ(made.size(), 1u);
        // The two short prefixes catch a secret that was cut or removed only in part, which a
        // search for the full value would miss.
        for (const std::string& secret : {key, token, std::string("sk-proj"), std::string("ghp_ZZZZ")}) {
            EXPECT_EQ(made[0].content.find(secret), std::string::npos) << made[0].content;
            for (const auto& sent : seen)
                EXPECT_EQ(sent.prompt.find(secret), std::string::npos) << sent.prompt;
        }
        // The case at the cut is left out: its capture is the first 280 characters, all filler, so
        // there is nothing to redact.
        if (c.content == prompt)
            EXPECT_NE(made[0].content.find("[redacted]"), std::string::npos) << made[0].content;
        EXPECT_EQ(seen.size(), c.answer ? 1u : 0u);
    }
    // Goes through the memories of all cases together, as they were stored and not as they were
    // returned.
    for (const auto& memory : store().records()) {
        EXPECT_EQ(memory.content.find(key), std::string::npos);
        EXPECT_EQ(memory.content.find(token), std::string::npos);
    }
}

} // namespace
} // namespace zornes::memory
