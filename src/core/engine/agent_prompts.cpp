/*
 * Builds the prompt texts for one agent task and takes a merger's reply apart again. The context
 * comes from the blackboard: plain tasks get their inputs as simple sections, mergers get numbered
 * variants with evidence notes, past rationales and a source map. The system prompt and the reply
 * splitter share the rationale markers, and the system prompt and the sources block share the
 * source count, so these pairs have to change together. Blackboard content that does not have the
 * expected JSON shape is left out rather than reported.
 */
#include "core/engine/agent_prompts.hpp"

#include "core/foundation/clamped_integer.hpp"
#include "core/engine/role_postures.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/js/js_number.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/utf16_text.hpp"

#include <fmt/format.h>

#include <cmath>

namespace zornes::engine {

namespace {

std::string schemaText(const TaskSpec& task)
{
    return task.output.schema_id ? *task.output.schema_id : "none";
}

// Quotes the marker that evidenceNote writes; if the note's wording changes, this text and rule 6
// of the synthesis prompt must follow.
const char* VERIFICATION_PARAGRAPH =
    "[VERIFICATION NOTES are attached to some variants above as \"⟦evidence: …⟧\". Weight your synthesis by them: "
    "anchor on contributions that PASSED and are evidence-supported; treat FAILED contributions (above all those "
    "flagged for hallucinated citations) as unreliable and do not carry their unsupported claims unless a verified "
    "variant supports them independently; use a variant marked as judge-panel winner as the spine of the synthesis "
    "and graft verified material onto it; and say in the rationale block when a verdict or the judge ranking drove a "
    "keep or drop decision.]";

} // namespace

RationaleSplit splitMergeRationale(const std::string& text)
{
    // Without an opening marker the reply is returned exactly as it came, untrimmed.
    auto open = text.find(RATIONALE_OPEN);
    if (open == std::string::npos)
        return {text, std::nullopt};
    auto bodyStart = open + RATIONALE_OPEN.size();
    // The search starts behind the opening marker, so a closing marker that stands earlier in the
    // text is not taken for the end of the block.
    auto close = text.find(RATIONALE_CLOSE, bodyStart);
    // When the closing marker is missing, for instance because the reply was cut off, everything
    // after the opening marker counts as rationale and nothing of it reaches the content.
    std::string rationale = js::jsTrim(std::string_view(text).substr(bodyStart, close == std::string::npos ? std::string::npos : close - bodyStart));
    std::string after = close == std::string::npos ? std::string() : text.substr(close + RATIONALE_CLOSE.size());
    RationaleSplit split;
    // The parts around the block are joined with nothing between them and trimmed only at the
    // outer ends, so whitespace next to the markers stays as the model wrote it.
    split.content = js::jsTrim(text.substr(0, open) + after);
    // An empty block is still removed from the content, but leaves the rationale unset.
    if (!rationale.empty())
        split.rationale = rationale;
    return split;
}

int64_t mergerTokenCeiling(int64_t base, size_t fanIn, std::optional<int64_t> modelMaximum)
{
    // With base 8000 and fan-in 5 the factor is 3 and the result 24000; with base 50000 and fan-in
    // 7 the product 200000 is cut to the cap of 128000.
    int64_t factor = fanIn >= 7 ? 4 : fanIn >= 4 ? 3 : fanIn >= 2 ? 2 : 1;
    int64_t ceiling = std::min(base * factor, MERGER_TOKEN_CAP);
    // A maximum of zero or less counts as unknown. A known one can push the result below the base:
    // base 64000 on a model limited to 32000 gives 32000.
    if (modelMaximum && *modelMaximum > 0)
        ceiling = std::min(ceiling, *modelMaximum);
    return ceiling;
}

std::optional<std::string> evidenceNote(const Artifact& artifact)
{
    // The verdict decides whether there is a note at all; a judge ranking without one yields
    // nothing.
    const Json& fitness = artifact.meta("fitness");
    if (!fitness.is_object())
        return std::nullopt;
    std::vector<std::string> parts;
    std::string status = textOr(fitness, "status");
    // Any status other than these two, a missing one included, reads as unverified.
    parts.push_back(status == "pass" ? "PASSED verification" : status == "fail" ? "FAILED verification" : "unverified");
    const Json& evidence = objectAt(fitness, "evidence");
    // The figures are quoted only under this label. Otherwise a failed verdict gives its reason,
    // and the other statuses add nothing here.
    if (textOr(evidence, "label") == "evidence-verified") {
        double score = numberField(evidence, "score").value_or(0);
        // The score is a fraction: 0.874 is shown as 87%.
        parts.push_back(fmt::format("{}% evidence support", static_cast<int64_t>(js::mathRound(score * 100))));
        parts.push_back(js::numberToString(numberField(evidence, "supported").value_or(0)) + "/" +
                        js::numberToString(numberField(evidence, "claims").value_or(0)) + " claims supported");
        double hallucinated = numberField(evidence, "hallucinatedCitations").value_or(0);
        if (hallucinated > 0)
            parts.push_back("⚠ " + js::numberToString(hallucinated) + " hallucinated citation(s)");
    } else if (std::string reason = textOr(fitness, "reason"); status == "fail" && !reason.empty()) {
        // The cut keeps a long failure reason from swelling the variant's note.
        parts.push_back(js::jsSlice(reason, 0, 120));
    }
    const Json& judge = artifact.meta("judge");
    if (judge.is_object()) {
        // Ranks count from zero and are shown from one, so rank 2 reads as #3. The winner flag
        // takes precedence over the rank, and a negative rank adds nothing.
        std::optional<double> rank = numberField(judge, "rank");
        if (flagField(judge, "isWinner"))
            parts.push_back("🏆 judge-panel winner — use as the synthesis spine");
        else if (rank && *rank >= 0)
            parts.push_back("judge rank #" + std::to_string(clampedInteger(*rank + 1)));
    }
    std::string note = "⟦evidence: ";
    for (size_t i = 0; i < parts.size(); ++i)
        note += (i ? " · " : "") + parts[i];
    return note + "⟧";
}

std::string buildTaskContext(const TaskSpec& task, const Blackboard& blackboard, const std::optional<std::string>& insightNote)
{
    const auto keys = task.inputs.from_blackboard.value_or(std::vector<std::string>{});
    std::string context;
    if (!task.isMerger()) {
        // Sections follow the order of the task's input list. Keys with no artifact are skipped,
        // so the context may come out empty.
        for (const auto& key : keys)
            if (const Artifact* artifact = blackboard.get(key))
                context += "\n\n--- Context from " + key + " ---\n" + artifact->content;
        return context;
    }
    // Counts the listed keys, whether or not the blackboard holds an artifact for them.
    size_t fanIn = keys.size();
    context += fmt::format("\n\n=== MERGER CONTEXT ({} parallel upstream variants) ===\n", fanIn);
    context += fmt::format("You are synthesizing the outputs of {} agents that worked in parallel on related sub-tasks. "
                           "Treat each numbered VARIANT below as a complete, independent contribution. Identify the "
                           "strongest ideas, reconcile conflicts, and produce a single coherent result that is more "
                           "than any individual variant.",
        fanIn);
    if (insightNote && !insightNote->empty())
        context += "\n[LEARNED CONTEXT — distilled from this workspace's past similar runs]: " + *insightNote;
    size_t k = 0;
    bool anyNote = false;
    for (const auto& key : keys) {
        const Artifact* artifact = blackboard.get(key);
        if (!artifact)
            continue;
        // Counts only the artifacts found, so the variant numbers have no gaps: if the second of
        // three keys is missing, the third becomes variant 2.
        ++k;
        context += fmt::format("\n\n--- VARIANT {} of {} (source: {}) ---\n", k, fanIn, key) + artifact->content;
        if (auto note = evidenceNote(*artifact)) {
            context += "\n" + *note;
            anyNote = true;
        }
        // The type is tested first because reading a non-string JSON value as a string throws.
        const Json& rationale = artifact->meta("mergeRationale");
        if (rationale.is_string() && !rationale.get<std::string>().empty())
            context += "\n[how this contribution was itself synthesized: " + rationale.get<std::string>() + "]";
        context += fmt::format("\n--- END VARIANT {} ---", k);
    }
    // Explains the notes once, after the last variant, and only if at least one variant carries a
    // note.
    if (anyNote)
        context += std::string("\n\n") + VERIFICATION_PARAGRAPH;
    // The source map is optional: a missing pool, unreadable JSON, or a map that is not a
    // non-empty string just drops this section.
    if (const Artifact* pool = blackboard.get(reserved::FORAGE_POOL_KEY)) {
        Json parsed = parseJsonOrDiscarded(pool->content);
        if (parsed.is_object() && parsed.contains("sourceMap") && parsed["sourceMap"].is_string()
            && !parsed["sourceMap"].get<std::string>().empty())
            context += "\n\n--- EVIDENCE SOURCE MAP (cite as [S1]…[Sn] consistently) ---\n" + parsed["sourceMap"].get<std::string>();
    }
    context += "\n=== END MERGER CONTEXT ===";
    return context;
}

std::optional<AllocatedSources> buildAllocatedSources(const TaskSpec& task, const Blackboard& blackboard)
{
    // Mergers get their sources through the source map in their context instead.
    if (task.isMerger())
        return std::nullopt;
    const Artifact* entry = blackboard.get(std::string(reserved::FORAGE_ALLOC_PREFIX) + task.task_id);
    if (!entry)
        return std::nullopt;
    Json sources = parseJsonOrDiscarded(entry->content);
    if (!sources.is_array() || sources.empty())
        return std::nullopt;
    AllocatedSources out;
    // The size of the whole list, entries skipped below included. It sets the range in the heading
    // and, through the caller, the range named in the evidence lock.
    out.count = sources.size();
    out.block = fmt::format("\n\n=== ALLOCATED WEB SOURCES (cite these as [S1]…[S{}]) ===\n", out.count);
    for (size_t i = 0; i < sources.size(); ++i) {
        const Json& source = sources[i];
        if (!source.is_object())
            continue;
        std::string excerpt = textOr(source, "excerpt");
        if (excerpt.empty())
            excerpt = "(no excerpt extracted)";
        // The label comes from the entry, not from the loop index, so the list has to be labelled
        // S1 to Sn already for the heading's range to hold. Each excerpt is cut at 8000 to bound
        // the size of the prompt.
        out.block += (i ? "\n\n" : "") + fmt::format("[{}] {} — {}\n", textOr(source, "label"), textOr(source, "title"),
                                              textOr(source, "url"))
            + js::jsSlice(excerpt, 0, 8000);
    }
    out.block += "\n=== END WEB SOURCES ===";
    return out;
}

std::string buildSystemPrompt(const SystemPromptInput& input)
{
    // The pointer is null by default and is not tested here, so the caller must set it.
    const TaskSpec& task = *input.task;
    std::string kindLine = "Output required: " + task.output.kind + " (Schema: " + schemaText(task) + ")";
    // With the synthesis prompt switched off, a merger gets the plain agent prompt below, without
    // a posture and without a request for a rationale block.
    if (task.isMerger() && input.mergerPromptEnabled) {
        size_t fanIn = task.fanIn();
        std::string prompt = fmt::format("You are a synthesis agent. You have just received {} parallel contributions from "
                                         "sibling agents that worked on related sub-tasks of the same problem.\n\n",
            fanIn);
        prompt += "Your job is NOT to summarize or concatenate. Your job is to produce a single coherent result that is "
                  "genuinely stronger than any individual variant could be on its own.\n\n";
        prompt += "Synthesis discipline (follow all six):\n";
        prompt += "1. Identify the 2-3 STRONGEST ideas across all variants. Name which variants they came from when "
                  "relevant (\"Variant 3's framing of X is the cleanest\").\n";
        prompt += "2. Where variants contradict each other, RECONCILE — pick the position you find best-supported and "
                  "explain why in one sentence. Don't paper over disagreement with vague compromises.\n";
        prompt += "3. Where variants complement each other, COMBINE — fold the strongest pieces of each into one "
                  "structure rather than listing them serially.\n";
        prompt += "4. Where a variant introduces something the others missed, KEEP IT and integrate it.\n";
        prompt += "5. The final output should read like one author's deliberate work, not a committee's compromise. "
                  "Don't preserve the variant boundaries in your output.\n";
        prompt += "6. Some variants may carry a ⟦evidence: …⟧ VERIFICATION NOTE. These are not optional context — they "
                  "are graded results. Anchor your synthesis on contributions that PASSED and are evidence-supported; do "
                  "NOT carry a FAILED contribution's unsupported factual claims (especially ones flagged for "
                  "hallucinated citations) into the result unless a verified variant independently supports them. "
                  "Higher evidence-support % outweighs a more confident but unverified variant.\n\n";
        prompt += "Role: " + input.role + "\n";
        prompt += "Title of your task: " + task.title + "\n";
        prompt += kindLine + "\n\n";
        prompt += "After your synthesis — and ONLY at the very end — append exactly one rationale block, wrapped in these "
                  "delimiters on their own lines:\n";
        // These are the same constants splitMergeRationale searches for, so the markers asked for
        // and the markers parsed cannot drift apart.
        prompt += std::string(RATIONALE_OPEN) + "\n";
        prompt += "2-4 sentences naming the trade-offs you made: which variants' ideas you KEPT (cite them, e.g. "
                  "\"kept Variant 3's tonearm-scroll\"), which you DROPPED as redundant or weaker, and how you "
                  "RECONCILED any conflict. This block is metadata for an auditor; do not reference it in the "
                  "synthesis body.\n";
        prompt += std::string(RATIONALE_CLOSE) + "\n";
        prompt += "Emit the rationale block at most once. Everything before it is the synthesis and is the actual "
                  "deliverable.";
        return prompt;
    }
    std::string prompt = "You are a zorne agent with role: " + input.role + ".\n";
    // A posture is added only for non-merger tasks whose role has one; otherwise the prompt goes
    // straight on to the description.
    if (!task.isMerger() && input.rolePosturesEnabled)
        if (auto posture = postureForRole(input.role))
            prompt += "\n" + std::string(*posture) + "\n\n";
    prompt += "Description of your role: " + task.description + "\n";
    prompt += "Title of your task: " + task.title + "\n";
    prompt += kindLine + "\n\n";
    prompt += "You have access to execution tools if needed. If your task requires processing files, running python, or "
              "generating documents, use them.\n";
    prompt += "Provide your output based on the user prompt and the provided context.";
    // The count must match the sources block of the user turn: with 4 sources the model is held to
    // [S1] to [S4]. Zero leaves the lock out, since there would be nothing to cite.
    if (input.sourceCount > 0)
        prompt += fmt::format(
            "\n\nEVIDENCE LOCK (strict): You have been given specific web sources above, labeled [S1]…[S{}]. Every "
            "factual claim you make must cite the [Sx] marker of the source that supports it. Do not state facts that "
            "cannot be cited from these sources. Uncited factual claims and citations of sources not in the list will "
            "be PENALIZED in scoring. Opinions, synthesis and clearly labelled reasoning need no citation.",
            input.sourceCount);
    return prompt;
}

std::string buildUserTurn(const std::string& userPrompt, const std::string& context,
    const std::optional<AllocatedSources>& sources, const std::string& description)
{
    // No separator is needed after the CONTEXT label, because the context and the sources block
    // bring their own leading line breaks.
    return "USER PROMPT: " + userPrompt + "\n\nCONTEXT:" + context + (sources ? sources->block : std::string()) + "\n\nTASK: "
        + description;
}

} // namespace zornes::engine
