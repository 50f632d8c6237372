// The skill catalogue over an in-memory kv table: seeding, completing an older
// catalogue, damaged storage, import and export, and the intent lookup.
#include "core/foundation/logger.hpp"
#include "core/foundation/memory_key_value_store.hpp"
#include "core/foundation/result.hpp"
#include "core/library/skills_service.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zornes::library {
namespace {

/// Collects log lines while it lives.
class LogCapture {
public:
    LogCapture()
    {
        // setSink hands back the sink it replaces, which is kept for the destructor. The new sink
        // holds this, so a capture must not be copied or moved.
        m_previous = log::setSink([this](const log::LogLine& line) { m_lines.push_back(line.prefix + " " + line.message); });
    }
    // Without this the logger would go on calling a sink that refers to a dead object. Captures
    // that overlap have to end in reverse order for the right sink to return.
    ~LogCapture() { log::setSink(m_previous); }
    // Looks for a part of a line made of prefix, space and message, so a search text may span the
    // prefix and the start of the message.
    bool has(const std::string& text) const
    {
        for (const auto& line : m_lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    log::Sink m_previous;
    std::vector<std::string> m_lines;
};

// Reads the table past the service, so tests can tell what was persisted from what the service
// holds in memory.
Json storedSkills(MemoryKeyValueStore& kv)
{
    return parseJsonOrDiscarded(kv.get(SKILLS_KEY).value_or(""));
}

std::vector<std::string> ids(const std::vector<Json>& skills)
{
    std::vector<std::string> out;
    for (const auto& skill : skills)
        out.push_back(skill.at("id"));
    return out;
}

// The first 18 skills are followed by 68 native ones, which makes 86. The native ones are all
// disabled, so the 17 enabled skills are among the first 18.
TEST(SkillsService, FirstStartSeedsTheBuiltInCatalogueWithSeventeenEnabled)
{
    MemoryKeyValueStore kv;
    SkillsService service(kv);
    const Json& all = service.getAllSkills();
    ASSERT_EQ(all.size(), 86u);
    // By the time the catalogue can be read, the seed has also been written to the table.
    EXPECT_EQ(storedSkills(kv), all);
    std::set<std::string> unique;
    int enabled = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const Json& skill = all[i];
        unique.insert(skill.at("id").get<std::string>());
        enabled += skill.at("enabled").get<bool>() ? 1 : 0;
        if (i >= 18) {
            EXPECT_TRUE(skill.at("id").get<std::string>().starts_with("skill-native-")) << skill.at("id");
            EXPECT_TRUE(skill.at("name").get<std::string>().starts_with("Native: "));
            EXPECT_FALSE(skill.at("enabled").get<bool>());
        }
        EXPECT_FALSE(skill.at("content").get<std::string>().empty());
    }
    EXPECT_EQ(unique.size(), 86u);
    EXPECT_EQ(enabled, 17);
    EXPECT_EQ(all[0].at("id"), "skill-html-standard");
    EXPECT_EQ(all[17].at("content"),
              "Pull only the files and ranges that the answer actually depends on. Cite file paths with line numbers. "
              "When you reference earlier context in the conversation, name it explicitly (\"the auth flow we "
              "discussed\") so future steps can resolve it.");
    EXPECT_EQ(all[85].at("id"), "skill-native-influencer");
}

// One of the two stored skills has a built-in id, so 85 built-ins are missing and 2 + 85 = 87. A
// built-in that is already there is matched by id and not refreshed: its own text and flag stay.
TEST(SkillsService, AnOlderCatalogueGainsTheMissingBuiltInsAtTheEndAndKeepsTheUsersFlags)
{
    MemoryKeyValueStore kv;
    Json older = Json::array({Json{{"id", "skill-omni-performance"}, {"name", "Omni: Performance Method"},
                                   {"intent", "CODE"}, {"content", "my own text"}, {"enabled", true}},
                              Json{{"id", "mine"}, {"name", "Mine"}, {"intent", "CODE"}, {"content", "x"},
                                   {"enabled", false}}});
    kv.set(SKILLS_KEY, dumpJson(older));
    SkillsService service(kv);
    const Json& all = service.getAllSkills();
    ASSERT_EQ(all.size(), 87u);
    EXPECT_EQ(all[0], older[0]);
    EXPECT_EQ(all[1], older[1]);
    EXPECT_EQ(all[2].at("id"), "skill-html-standard");
    EXPECT_EQ(storedSkills(kv), all);

    // A complete catalogue is left as it is stored.
    std::string complete = *kv.get(SKILLS_KEY);
    // With writes failing, an attempt to persist would leave a log line, so its absence shows that
    // a complete catalogue is not written again. The capture has to start before the service does.
    kv.failWrites(true);
    LogCapture logs;
    SkillsService again(kv);
    EXPECT_EQ(again.getAllSkills().size(), 87u);
    EXPECT_FALSE(logs.has("persist failed"));
}

TEST(SkillsService, DamagedStorageRestoresTheDefaultsAndAFailedWriteKeepsTheCatalogueInMemory)
{
    // Broken JSON, an object and a number are all treated as damage. The defaults are restored
    // both in memory and in the table, and the log tells of it.
    for (const char* damaged : {"{not json", "{\"id\": 1}", "42"}) {
        SCOPED_TRACE(damaged);
        MemoryKeyValueStore kv;
        kv.set(SKILLS_KEY, damaged);
        LogCapture logs;
        SkillsService service(kv);
        EXPECT_EQ(service.getAllSkills().size(), 86u);
        EXPECT_TRUE(logs.has("[SkillsService] Failed to parse stored skills, restoring defaults"));
        EXPECT_EQ(storedSkills(kv).size(), 86u);
    }
    MemoryKeyValueStore kv;
    SkillsService service(kv);
    // Makes sure that the seed is stored while writes still work. The last check of this test
    // needs those 86 stored skills.
    service.getAllSkills();
    kv.failWrites(true);
    LogCapture logs;
    // The result says that the skill was found, not that the change was stored. The toggle counts
    // in memory, where CODE now has two enabled skills.
    EXPECT_TRUE(service.toggleSkill("skill-omni-performance"));
    EXPECT_TRUE(logs.has("[SkillsService] persist failed; skills held in memory only"));
    EXPECT_EQ(service.getSkillsByIntent("CODE").size(), 2u);
    EXPECT_EQ(storedSkills(kv).size(), 86u);
}

// The comparison is case-sensitive, so "code" finds nothing. Disabled skills stay out:
// skill-omni-performance has the intent CODE but appears only after its toggle.
TEST(SkillsService, TheIntentLookupGivesEnabledSkillsOfExactlyThatIntentInCatalogueOrder)
{
    MemoryKeyValueStore kv;
    SkillsService service(kv);
    EXPECT_EQ(ids(service.getSkillsByIntent("CODE")), std::vector<std::string>{"skill-omni-code-quality"});
    EXPECT_TRUE(service.getSkillsByIntent("code").empty());
    EXPECT_TRUE(service.toggleSkill("skill-omni-performance"));
    EXPECT_EQ(ids(service.getSkillsByIntent("CODE")),
              (std::vector<std::string>{"skill-omni-code-quality", "skill-omni-performance"}));
    EXPECT_EQ(ids(service.getSkillsByIntent("DASHBOARD_BUILDER")),
              (std::vector<std::string>{"skill-omni-ux", "skill-omni-accessibility"}));
    EXPECT_FALSE(service.toggleSkill("no-such-skill"));
    // The flag survives a restart.
    SkillsService restarted(kv);
    EXPECT_EQ(restarted.getSkillsByIntent("CODE").size(), 2u);
}

// The result is empty on success and otherwise holds the reason. A refused import leaves the
// catalogue in use as it was.
TEST(SkillsService, ImportReplacesTheCatalogueOnlyWithAnArrayAndAnEmptyOneLastsUntilTheNextStart)
{
    MemoryKeyValueStore kv;
    SkillsService service(kv);
    const std::string exported = service.exportSkills();
    EXPECT_EQ(exported, dumpJson(service.getAllSkills(), 2));
    struct Case {
        const char* text;
        const char* reason;
    };
    for (const Case& bad : {Case{"{\"id\": \"x\"}", "Expected an array"}, Case{"[1, 2", "The text is not valid JSON"}}) {
        SCOPED_TRACE(bad.text);
        LogCapture logs;
        EXPECT_EQ(service.importSkills(bad.text), std::optional<std::string>(bad.reason));
        EXPECT_TRUE(logs.has("Invalid skills JSON"));
        EXPECT_EQ(service.getAllSkills().size(), 86u);
    }
    EXPECT_EQ(service.importSkills("[]"), std::nullopt);
    EXPECT_TRUE(service.getAllSkills().empty());
    EXPECT_EQ(*kv.get(SKILLS_KEY), "[]");
    // The stored empty list is filled up again by a new service, because all the built-ins are
    // missing from it. The service that imported it goes on with none.
    SkillsService nextStart(kv);
    EXPECT_EQ(nextStart.getAllSkills().size(), 86u);
    // An exported catalogue imports back unchanged.
    EXPECT_EQ(nextStart.importSkills(exported), std::nullopt);
    EXPECT_EQ(nextStart.exportSkills(), exported);
}

// The accepted skill has no enabled field and gets true. It joins at the end, so it is also the
// last hit for its intent.
TEST(SkillsService, AddingRefusesASkillWithoutItsTextsOrWithATakenId)
{
    MemoryKeyValueStore kv;
    SkillsService service(kv);
    Json good{{"id", "k3x9"}, {"name", "Terse"}, {"intent", "CODE"}, {"content", "Be terse."}};
    service.addSkill(good);
    EXPECT_EQ(service.getAllSkills().back().at("enabled"), true);
    EXPECT_EQ(ids(service.getSkillsByIntent("CODE")).back(), "k3x9");
    struct Case {
        Json skill;
        std::string message;
    };
    // An empty text, a missing field and a value of the wrong type give the same kind of message.
    // The last case repeats a complete skill, so only its taken id can be the reason.
    std::vector<Case> cases{
        {Json{{"id", "a"}, {"name", ""}, {"intent", "CODE"}, {"content", "x"}}, "A skill needs a non-empty `name`."},
        {Json{{"id", "a"}, {"name", "A"}, {"content", "x"}}, "A skill needs a non-empty `intent`."},
        {Json{{"id", "a"}, {"name", "A"}, {"intent", "CODE"}, {"content", 3}}, "A skill needs a non-empty `content`."},
        {good, "A skill with the id \"k3x9\" exists already."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            service.addSkill(c.skill);
            // Reached only if addSkill did not throw. It records the failure and lets the
            // remaining cases run.
            ADD_FAILURE() << "accepted";
        } catch (const CoreError& e) {
            EXPECT_EQ(e.code(), "bad_request");
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // 86 built-ins plus the one accepted skill: no refused skill was added. The reset then removes
    // the added one as well.
    EXPECT_EQ(service.getAllSkills().size(), 87u);
    service.resetToDefaults();
    EXPECT_EQ(service.getAllSkills().size(), 86u);
}

} // namespace
} // namespace zornes::library
