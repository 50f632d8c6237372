/*
 * Builds the system and user texts for three kinds of model call: a chunk, the compression of its
 * reply and the closing reflection. Chunk prompts pass through modeSystem, which ends them with
 * the marker rules that the reply readers in chunk_text depend on; the other two ask for plain
 * output and carry no such rules. Carry-over state comes in as an argument, and an empty one is
 * replaced by a visible placeholder. Previews are cut by jsSlice, so their limits count UTF-16
 * units.
 */
#include "core/chunked/chunk_prompts.hpp"

#include "core/chunked/chunk_text.hpp"
#include "core/foundation/js/utf16_text.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace zornes::chunked {

namespace {

/// Goals are cut to this many characters in continuation prompts.
constexpr int64_t GOAL_PREVIEW = 200;
/// The compressor sees this much of a reply.
constexpr int64_t COMPRESSOR_PREVIEW = 4000;
/// The reflection sees this much of the chain's text.
constexpr int64_t REFLECTION_TEXT_LIMIT = 20000;

// The separator goes before each line but the first, so none trails. The flag, unlike a test for
// empty output, keeps the separator after an empty first line.
std::string joined(std::initializer_list<std::string_view> lines, std::string_view separator)
{
    std::string out;
    bool first = true;
    for (std::string_view line : lines) {
        if (!first)
            out += separator;
        first = false;
        out += line;
    }
    return out;
}

// The caller's base instruction goes first and the marker rules last, with a blank line between
// parts.
std::string modeSystem(std::initializer_list<std::string_view> lines, const std::optional<std::string>& base)
{
    std::string text;
    for (std::string_view line : lines) {
        text += line;
        text += "\n\n";
    }
    text += markerRules();
    return base ? *base + "\n\n" + text : text;
}

std::string orText(const std::string& text, const char* empty)
{
    return text.empty() ? std::string(empty) : text;
}

} // namespace

const char* modeName(ChunkMode mode)
{
    return mode == ChunkMode::Research ? "RESEARCH" : "ARCHITECT";
}

// The two marker spellings must stay those of the first entries in STATE_MARKERS and
// FINAL_MARKERS; if changed only here, extractStateBlock and hasFinalMarker would no longer find
// what the model was told to write.
std::string markerRules()
{
    return joined({"MARKER RULES (strict):",
                   "- If you have NOT finished the task: end with a single line containing exactly [STATE_CHECKPOINT], "
                   "then a 3–5 line concise state summary describing what was completed, what is open, and any "
                   "decisions or constraints.",
                   "- If you HAVE finished the task: end with a single line containing exactly [TASK_COMPLETE].",
                   "- Never emit both markers in the same response.",
                   "- Do not narrate the markers; treat them as control signals."},
                  "\n");
}

// Chunk 1 gets the whole goal and ignores the state; later chunks get a goal preview plus the
// state, since the model is not shown the earlier output. Any k other than 1 counts as a
// continuation.
Prompts chunkPrompts(ChunkMode mode, int64_t k, const std::string& goal, const std::string& state,
                     const std::optional<std::string>& base)
{
    const std::string number = std::to_string(k);
    const std::string shortGoal = js::jsSlice(goal, 0, GOAL_PREVIEW) + "…";
    const std::string carried = "PREVIOUS CARRYOVER STATE:\n" + orText(state, "(empty)");
    if (mode == ChunkMode::Architect) {
        if (k == 1)
            return {modeSystem({"You are an architect agent executing a long-form build/plan task in chunked mode.",
                                "On chunk 1 you must: analyze the goal, propose a plan, then begin implementing the "
                                "first concrete piece.",
                                "Be specific. Produce real artifacts (code, designs, structured outlines) rather than "
                                "abstractions."},
                               base),
                    "USER GOAL:\n" + goal + "\n\nProduce chunk 1 now. Remember the marker rules."};
        return {modeSystem({"You are continuing an architect-mode chunked build. You only see compressed carryover "
                            "state from the previous step, NOT the full prior output.",
                            "Resume from the carryover. Do NOT repeat work the carryover indicates is done."},
                           base),
                "ORIGINAL GOAL (truncated): " + shortGoal + "\n\n" + carried + "\n\nProduce chunk " + number +
                    " now. Make tangible progress; remember the marker rules."};
    }
    if (k == 1)
        return {modeSystem({"You are a research agent executing a recursive analytical task in chunked mode.",
                            "On chunk 1 you must: define the question, decompose into sub-questions, and start the "
                            "first analytical branch.",
                            "Use action lines starting with `>> ` to log decisions and search/analysis steps you "
                            "would take.",
                            "Prefer multi-section output; each section can be expanded in later chunks."},
                           base),
                "RESEARCH PROMPT:\n" + goal +
                    "\n\nProduce chunk 1 now. Remember to log actions with >> and follow the marker rules."};
    return {modeSystem({"You are continuing a research-mode chunked analysis. You only see compressed carryover "
                        "state, not the full prior output.",
                        "Resume from the carryover. Pick the most valuable open branch and advance it.",
                        "Continue using `>> ` action lines. Avoid restating sub-questions already resolved per the "
                        "carryover."},
                       base),
            "ORIGINAL RESEARCH PROMPT (truncated): " + shortGoal + "\n\n" + carried + "\n\nProduce chunk " + number +
                " now. Remember the marker rules."};
}

// The reply is shown only from its start, up to the preview limit, while the previous state goes
// in whole, so facts from earlier chunks can survive into the new bullets. The budget stands in
// the user text because the system text refers to it there.
Prompts compressorPrompts(const std::string& raw, const std::string& previousState, int64_t budget)
{
    return {joined({"You compress the state of an in-progress chunked task.",
                    "Output 3–5 critical bullet points covering: completed steps, open items, and binding decisions "
                    "or constraints.",
                    "No headings, no preamble — just the bullets.", "Stay under the budget the user specifies."},
                   "\n"),
            "BUDGET: ~" + std::to_string(budget) + " tokens.\n\nPREVIOUS STATE:\n" + orText(previousState, "(none)") +
                "\n\nNEW CHUNK OUTPUT (preview):\n" + js::jsSlice(raw, 0, COMPRESSOR_PREVIEW) +
                "\n\nReturn only the bullets."};
}

int64_t compressorTokenCeiling(int64_t budget)
{
    // Budgets of 100, 300 and 600 give 200, 600 and 1200 when doubled, hence ceilings of 256, 600
    // and 1024. The outer max keeps the floor for a zero or negative budget too.
    return std::max<int64_t>(256, std::min<int64_t>(1024, 2 * budget));
}

Prompts reflectionPrompts(const std::string& goal, const std::string& finalState, const std::string& fullText)
{
    std::string shown = fullText;
    // Only text beyond the limit gets the truncation note; at exactly 20000 units it is shown
    // whole.
    if (js::jsLength(fullText) > REFLECTION_TEXT_LIMIT)
        shown = js::jsSlice(fullText, 0, REFLECTION_TEXT_LIMIT) + "\n…(truncated)";
    std::string user = "ORIGINAL GOAL:\n" + goal + "\n\nFINAL CARRYOVER STATE:\n" + orText(finalState, "(none recorded)");
    // The summary is taken from the full text, not from shown, so code blocks beyond the cut are
    // still counted. Without a complete fenced block the section is left out.
    if (auto code = codeArtifactSummary(fullText))
        user += "\n\nCODE ARTIFACTS:\n" + *code;
    user += "\n\nFULL OUTPUT (may be truncated):\n" + shown +
            "\n\nSummarize what was produced, the key decisions taken, and any remaining open items.";
    return {joined({"You are summarizing a long chunked task that just completed.",
                    "Produce a concise final synthesis the user can read in under a minute.",
                    "Do NOT repeat the full content; reference it. Highlight outcomes, decisions, and any follow-ups.",
                    "Output plain Markdown. Do NOT emit any STATE_CHECKPOINT or TASK_COMPLETE markers."},
                   "\n"),
            std::move(user)};
}

} // namespace zornes::chunked
