/*
 * Guards the table of intent modes against unnoticed edits. One test compares the ids and labels
 * of the whole table in order, another compares colours and trigger phrases of chosen modes word
 * for word, and the last checks counts and the form of the entries across the table. The tests
 * read the same INTENT_MODES() table and overlap on purpose, so adding, moving or rewording a mode
 * usually means updating more than one expectation.
 */
#include "core/planning/intent_modes.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace zornes::planning {
namespace {

using IdHud = std::pair<std::string, std::string>;

// Pairs of mode id and the short label kept in the hud field. The order is part of the
// expectation: the first seven entries are the general modes, which the counting test below tells
// apart from the specialists by position alone. The label often differs from the id, as with
// SERVERLESS_DEVELOPER and FaaS, so it can't be derived from it.
const std::vector<IdHud> kIdsAndLabels = {
    {"CODE", "CODE"}, {"ZORNE", "ZORNE"}, {"RESEARCH", "RESEARCH"}, {"ARCHITECT", "ARCHITECT"}, {"EDIT",
    "EDIT"}, {"MEMORY", "MEMORY"}, {"MISSION", "MISSION"}, {"REFACTOR_LEGACY", "REFACTOR"},
    {"MIGRATION_WIZARD", "MIGRATE"}, {"SCAFFOLD_GENERATOR", "SCAFFOLD"}, {"TEMPLATE_ENGINE",
    "TEMPLATE"}, {"SYNTAX_CONVERTER", "SYNTAX"}, {"DEPENDENCY_MANAGER", "PACKAGES"},
    {"IMPORT_ORGANIZER", "IMPORTS"}, {"TYPE_GENERATOR", "TYPES"}, {"CODE_CLONER", "CLONE"},
    {"ABSTRACTION_EXTRACTOR", "ABSTRACT"}, {"MONOREPO_MANAGER", "MONOREPO"}, {"CONFIG_GENERATOR",
    "CONFIG"}, {"CONTEXT_LOADER", "CONTEXT"}, {"MEMORY_CONSOLIDATOR", "CLEANUP"}, {"KNOWLEDGE_GRAPH",
    "GRAPH"}, {"SEMANTIC_INDEXER", "SEMANTIC"}, {"ENTITY_EXTRACTOR", "ENTITIES"},
    {"RELATIONSHIP_MAPPER", "RELATIONS"}, {"CONTEXT_PRUNER", "PRUNE"}, {"MEMORY_SNAPSHOT", "SNAPSHOT"},
    {"RECALL_OPTIMIZER", "RECALL"}, {"CONTEXT_SYNTHESIZER", "SYNTHESIS"}, {"TASK_DECOMPOSER",
    "DECOMPOSE"}, {"AGENT_COORDINATOR", "COORDINATE"}, {"WORKFLOW_BUILDER", "WORKFLOW"},
    {"PARALLEL_OPTIMIZER", "PARALLEL"}, {"DEPENDENCY_RESOLVER", "RESOLVE"}, {"RESULT_AGGREGATOR",
    "AGGREGATE"}, {"ORCHESTRATION_MONITOR", "MONITOR"}, {"AGENT_DEBUGGER", "DEBUG_AG"},
    {"ZORNE_ANALYZER", "ANALYSIS"}, {"TOPOLOGY_ADVISOR", "TOPOLOGY"}, {"TECH_DEBT_ANALYZER", "DEBT"},
    {"COMPLIANCE_SCANNER", "COMPLIANCE"}, {"PATTERN_DETECTOR", "PATTERNS"}, {"VULNERABILITY_HUNTER",
    "VULN"}, {"DEPENDENCY_AUDITOR", "AUDIT"}, {"LICENSE_CHECKER", "LICENSE"}, {"ARCHITECTURE_AUDITOR",
    "ARCH_AUDIT"}, {"COVERAGE_ANALYZER", "COVERAGE"}, {"FILE_ORGANIZER", "ORGANIZE"},
    {"PROJECT_INITIALIZER", "INIT"}, {"DIRECTORY_MAPPER", "MAPPER"}, {"FILE_MERGER", "MERGE"},
    {"CODE_SPLITTER", "SPLIT"}, {"GITIGNORE_MANAGER", "IGNORE"}, {"FILE_WATCHER", "WATCH"},
    {"WORKSPACE_CLEANER", "CLEAN"}, {"MOBILE_DEVELOPER", "MOBILE"}, {"EMBEDDED_DEVELOPER", "EMBEDDED"},
    {"GAME_DEVELOPER", "GAME"}, {"BLOCKCHAIN_DEVELOPER", "WEB3"}, {"MICROSERVICES_ARCHITECT", "MICRO"},
    {"SERVERLESS_DEVELOPER", "FaaS"}, {"REALTIME_DEVELOPER", "LIVE"}, {"CLI_BUILDER", "CLI"},
    {"PLUGIN_DEVELOPER", "PLUGIN"}, {"GRAPHICS_DEVELOPER", "GRAPHICS"}, {"PWA_DEVELOPER", "PWA"},
    {"LOW_CODE_BUILDER", "LOWCODE"}, {"LINT_FIXER", "LINT"}, {"CODE_FORMATTER", "FORMAT"},
    {"DEAD_CODE_REMOVER", "DEAD_CODE"}, {"COMPLEXITY_REDUCER", "COMPLEXITY"}, {"DUPLICATION_DETECTOR",
    "DRY"}, {"NAMING_ADVISOR", "NAMING"}, {"COMMENT_GENERATOR", "COMMENTS"}, {"TYPE_STRENGTHENER",
    "STRICT"}, {"ERROR_HANDLER", "ERRORS"}, {"LOGGING_ADVISOR", "LOGGING"}, {"PROMPT_ENGINEER",
    "PROMPT"}, {"CHAIN_BUILDER", "CHAIN"}, {"AGENT_DESIGNER", "AGENTS"}, {"FINE_TUNER", "TRAIN"},
    {"EMBEDDING_EXPERT", "VECTORS"}, {"RAG_ARCHITECT", "RAG"}, {"MODEL_EVALUATOR", "EVAL"},
    {"AI_DEBUGGER", "AI_DEBUG"}, {"COMMIT_WRITER", "COMMIT"}, {"PR_AUTHOR", "PR_DESC"},
    {"RELEASE_MANAGER", "RELEASE"}, {"CHANGELOG_WRITER", "CHANGELOG"}, {"ISSUE_ANALYZER", "ISSUE"},
    {"STAKEHOLDER_REPORTER", "REPORT"}, {"MEETING_SUMMARIZER", "SYNOPSIS"}, {"TEAM_COMMUNICATOR",
    "TEAM"}, {"KESTRIVEL_ADMIN", "ADMIN"}, {"WORKSPACE_MANAGER", "WORKSPACE"}, {"MODEL_SELECTOR",
    "MODELS"}, {"CONTEXT_BUDGETER", "BUDGET"}, {"COST_OPTIMIZER", "COST"}, {"USAGE_ANALYZER", "USAGE"},
    {"FEATURE_TOGGLER", "TOGGLE"}, {"CONFIG_MANAGER", "CONFIGS"}, {"DATA_VISUALIZER", "VIZ"},
    {"CHART_GENERATOR", "CHART"}, {"DASHBOARD_BUILDER", "DASHBOARD"}, {"METRIC_TRACKER", "METRICS"},
    {"TREND_ANALYZER", "TRENDS"}, {"REPORT_GENERATOR", "REPORTING"}
};

TEST(IntentModes, IdsAndLabelsInTableOrder)
{
    std::vector<IdHud> actual;
    for (const IntentMode& mode : INTENT_MODES().modes) {
        actual.emplace_back(mode.id, mode.hud);
    }
    // Comparing whole vectors catches a missing, extra or swapped entry as well as a changed one.
    EXPECT_EQ(actual, kIdsAndLabels);
    EXPECT_EQ(INTENT_MODES().defaultColor, "#94A3B8");
}

TEST(IntentModes, RowsGivenInFull)
{
    // The expected content of one mode, with its triggers in table order.
    struct Row {
        std::string id;
        std::string color;
        std::vector<std::string> triggers;
    };
    const std::vector<Row> rows = {
        {"CODE", "#3B82F6", {"code", "script", "typescript", "javascript", "python", "java", "programming"}},
        {"ZORNE", "#EC4899", {"zorne", "multiple", "variants", "batch", "parallel", "orchestrate"}},
        {"RESEARCH", "#F59E0B", {"research", "investigate", "explore", "learn about", "how does"}},
        {"ARCHITECT", "#A855F7", {"architect", "design system", "structure", "planning", "diagram"}},
        {"EDIT", "#10B981", {"edit", "modify", "change", "update file", "patch"}},
        {"MEMORY", "#06B6D4", {"memory", "r-udu", "remember", "recall", "past"}},
        {"MISSION", "#10B981", {"mission", "autonomous", "goal", "execute mission"}},
        {"ORCHESTRATION_MONITOR", "#7C3AED",
         {"monitor", "status", "progress", "track", "observe", "watch", "execution status", "task status",
          "zorne status", "agent status", "monitoring", "observability"}},
        {"AGENT_DEBUGGER", "#DC2626",
         {"debug agent", "agent error", "agent failed", "zorne error", "task failed", "agent issue", "why did agent",
          "agent problem", "agent troubleshoot", "zorne debug", "agent log", "agent trace"}},
        {"ZORNE_ANALYZER", "#EAB308",
         {"analyze zorne", "zorne analysis", "execution analysis", "performance analysis", "zorne metrics",
          "agent metrics", "zorne efficiency", "bottleneck analysis", "zorne optimization", "agent performance",
          "execution metrics", "zorne report"}},
        {"KESTRIVEL_ADMIN", "#A855F7",
         {"kestrivel", "platform settings", "kestrivel config", "app settings", "preferences", "configuration",
          "system settings", "admin", "platform admin", "kestrivel settings", "app config", "global settings"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const IntentMode* mode = INTENT_MODES().find(row.id);
        // ASSERT ends the test at an unknown id, so the null pointer is not dereferenced below;
        // the rows after it then go unchecked.
        ASSERT_NE(mode, nullptr);
        EXPECT_EQ(mode->color, row.color);
        // The order of the phrases counts here too, so sorting a mode's triggers would fail this
        // line.
        EXPECT_EQ(mode->triggers, row.triggers);
    }
    // For this mode the id and the phrases are compared but not the colour. Its phrase "chart" is
    // one that the last test expects to be shared with another mode.
    const IntentMode* chart = INTENT_MODES().find("CHART_GENERATOR");
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->triggers,
              (std::vector<std::string>{"chart", "bar chart", "line chart", "pie chart", "scatter plot", "histogram",
                                        "chart.js", "recharts", "apex charts", "nivo", "chart type", "create chart"}));
}

// The counts the table is described by, and the shape every entry must keep.
TEST(IntentModes, PhraseCountsAndShapes)
{
    const auto& modes = INTENT_MODES().modes;
    // Maps a number of triggers to how many specialist modes have that many, so {12, 98} reads as
    // 98 modes with 12 phrases each.
    std::map<size_t, int> specialistSizes;
    size_t total = 0;
    // Collects the owners of each phrase. Being a set, it counts a mode once even if the phrase
    // were repeated within it.
    std::map<std::string, std::set<std::string>> modesOfPhrase;
    for (size_t i = 0; i < modes.size(); ++i) {
        const IntentMode& mode = modes[i];
        SCOPED_TRACE(mode.id);
        total += mode.triggers.size();
        // Skips the seven general modes at the front, whose phrase counts range from 4 to 7 and
        // would blur the specialists' figures. A new general mode would need this bound raised.
        if (i >= 7) {
            ++specialistSizes[mode.triggers.size()];
        }
        // Seven characters fit a '#' and six hex digits. The next line admits upper-case digits
        // only, so "#3b82f6" would fail.
        EXPECT_EQ(mode.color.size(), 7u);
        EXPECT_EQ(mode.color.find_first_not_of("#0123456789ABCDEF"), std::string::npos);
        std::set<std::string> own;
        for (const std::string& trigger : mode.triggers) {
            // insert reports false in second when the phrase is already there, which marks a
            // repeat within one mode. Repeats across modes are allowed and counted further down.
            EXPECT_TRUE(own.insert(trigger).second) << "repeated within the mode: " << trigger;
            modesOfPhrase[trigger].insert(mode.id);
            for (char c : trigger) {
                // The cast is needed because plain char may be signed: a byte such as 0xC3 would
                // then be negative and pass as smaller than 0x80.
                EXPECT_TRUE(static_cast<unsigned char>(c) < 0x80) << trigger;
            }
            // These two phrases are the only ones allowed to contain capitals; a new trigger has
            // to be written in lower case or be added here.
            bool mixedCase = trigger == "camelCase" || trigger == "PascalCase";
            EXPECT_TRUE(mixedCase || trigger.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos)
                << trigger;
        }
    }
    EXPECT_EQ(modes.size(), 107u);
    // The counts fit together: the seven general modes have 7 + 6 + 5 + 5 + 5 + 5 + 4 = 37
    // phrases, and the specialists 98 * 12 + 2 * 13 = 1202, which makes 1239. Adding one phrase to
    // a specialist changes both this total and the map below.
    EXPECT_EQ(total, 1239u);
    EXPECT_EQ(specialistSizes, (std::map<size_t, int>{{12, 98}, {13, 2}}));
    int shared = 0;
    for (const auto& [phrase, owners] : modesOfPhrase) {
        // Counts phrases, not owners: a phrase held by three modes would still add 1.
        shared += owners.size() > 1 ? 1 : 0;
    }
    EXPECT_EQ(shared, 30);
    // The index operator adds an empty entry for an unknown phrase, so a removed phrase shows up
    // as a failed comparison rather than a crash. The shared count is already finished by then.
    EXPECT_EQ(modesOfPhrase["chart"], (std::set<std::string>{"DATA_VISUALIZER", "CHART_GENERATOR"}));
    EXPECT_EQ(modesOfPhrase["batch"], (std::set<std::string>{"ZORNE", "PARALLEL_OPTIMIZER"}));
}

} // namespace
} // namespace zornes::planning
