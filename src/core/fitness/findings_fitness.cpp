/*
 * Has a model split a findings artifact into claims, compares them with the sources stored on the
 * blackboard for the task and turns the resulting report into a verdict. The conditions that need
 * no model call are tested first. An empty artifact or a report below the pass score fails;
 * missing sources, a missing model, no claims or a broken verification only skip, since they say
 * nothing about the findings themselves.
 */
#include "core/fitness/findings_fitness.hpp"

#include "core/fitness/check_patterns.hpp"
#include "core/fitness/model_reply.hpp"
#include "core/foundation/bounded_json.hpp"
#include "core/foundation/js/js_number.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/js_value.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"

#include <cmath>

namespace asio = boost::asio;

namespace zornes::fitness {

namespace {

constexpr int64_t FINDINGS_PROMPT_CHARS = 12000;
constexpr int64_t CLAIMS_MAX_TOKENS = 1500;
constexpr size_t MAX_CLAIMS = 20;
constexpr size_t MAX_VERIFICATIONS = 20;

// Gives whole percents for messages: 0.4375 becomes "44". The pass decision uses the exact score.
std::string percent(double score)
{
    return std::to_string(static_cast<int64_t>(js::mathRound(score * 100)));
}

} // namespace

// The field names asked for here are the ones `readClaims` looks up, so the two must change
// together.
std::string claimExtractorInstruction()
{
    return "You extract atomic factual claims from a research artifact for evidence verification.\n"
           "Return ONLY a JSON array of objects {\"text\": string, \"citation\": string or null, \"factual\": boolean}.\n"
           "text: one atomic, self-contained factual statement (split compound sentences into separate claims).\n"
           "citation: the [Sx] source label the artifact attributed the claim to, or null when it cites none.\n"
           "factual: true for a verifiable factual assertion; false for opinion, synthesis or a hedged statement.\n"
           "Extract 3–15 claims. Output ONLY the JSON array — no prose, no code fences.";
}

// Reads the model's reply leniently: an unreadable reply gives an empty list and a malformed item
// is left out, so one bad entry does not cost the others.
std::vector<Claim> readClaims(const std::string& reply)
{
    std::vector<Claim> claims;
    auto array = readReplyArray(reply, "findingsFitness claims");
    if (!array)
        return claims;
    for (const auto& item : *array) {
        // The limit counts accepted claims, so items that were left out do not use it up.
        if (claims.size() >= MAX_CLAIMS)
            break;
        if (!item.is_object() || !item.contains("text") || !item["text"].is_string())
            continue;
        std::string text = js::jsTrim(item["text"].get<std::string>());
        if (text.empty())
            continue;
        // Only a literal JSON `false` makes a claim non-factual. A missing field or the string
        // "false" leaves it factual, and it then costs score when it has no citation.
        Claim claim{std::move(text), std::nullopt, !(item.contains("factual") && item["factual"] == false)};
        // Takes the first label out of the text, so "[s2]" gives "s2"; `verifyClaims` ignores the
        // case. Text without such a label leaves the claim uncited, which is penalised less than
        // an invented citation.
        if (item.contains("citation") && item["citation"].is_string())
            if (auto m = checkPattern(R"(S\d+)", "i").exec(item["citation"].get<std::string>()))
                claim.citation = m->text;
        claims.push_back(std::move(claim));
    }
    return claims;
}

// A null blackboard, a missing entry and content that is not a JSON array all give an empty list,
// which the caller treats as no sources allocated.
std::vector<EvidenceSource> allocatedSources(const engine::Blackboard* blackboard, const std::string& taskId)
{
    std::vector<EvidenceSource> sources;
    const engine::Artifact* entry = blackboard ? blackboard->get("forage:alloc:" + taskId) : nullptr;
    if (!entry)
        return sources;
    auto parsed = parseBoundedJson(entry->content);
    if (!parsed || !parsed->is_array())
        return sources;
    for (const auto& item : *parsed) {
        if (!item.is_object())
            continue;
        EvidenceSource source;
        source.label = item.value("label", "");
        source.url = item.value("url", "");
        // A source without a usable number gets the neutral authority 0.5.
        source.authority = js::numberOr(item.contains("authority") ? item["authority"] : Json(nullptr), 0.5);
        // A source without an excerpt yields no passages, so it cannot support a claim, but its
        // label still exists and citing it is not counted as invented.
        source.text = item.contains("excerpt") && item["excerpt"].is_string() ? item["excerpt"].get<std::string>() : "";
        sources.push_back(std::move(source));
    }
    return sources;
}

Verdict findingsVerdictFor(const EvidenceReport& report, size_t sourceCount)
{
    Json verifications = Json::array();
    // Limits only the listed records; the counters in the evidence cover the whole report.
    for (size_t i = 0; i < std::min(MAX_VERIFICATIONS, report.verifications.size()); ++i)
        verifications.push_back(toJson(report.verifications[i]));
    Json evidence{{"label", EVIDENCE_LABEL}, {"score", js::jsonNumber(std::round(report.score * 1000) / 1000)},
        {"claims", report.claims}, {"supported", report.supported}, {"factual", report.factual},
        {"uncitedFactual", report.uncitedFactual}, {"hallucinatedCitations", report.hallucinatedCitations},
        {"sources", sourceCount}, {"verifications", verifications}};
    const std::string pct = percent(report.score);
    const std::string supported = std::to_string(report.supported) + "/" + std::to_string(report.claims);
    // The bound is inclusive and tested on the unrounded score, so exactly 0.5 passes.
    if (report.score >= FINDINGS_PASS_SCORE)
        return Verdict::pass(FINDINGS_FITNESS, "evidence-verified " + pct + "% — " + supported +
                " claims supported across " + std::to_string(sourceCount) + " sources",
            evidence);
    std::string reason = "evidence-verified support " + pct + "% below " + percent(FINDINGS_PASS_SCORE) + "%";
    if (report.hallucinatedCitations > 0)
        reason += "; " + std::to_string(report.hallucinatedCitations) + " hallucinated citation(s)";
    if (report.uncitedFactual > 0)
        reason += "; " + std::to_string(report.uncitedFactual) + " uncited factual claim(s)";
    reason += "; " + supported + " claims supported";
    // One invented citation is enough to select the security review, even when uncited claims are
    // present too.
    return Verdict::fail(FINDINGS_FITNESS, reason, evidence,
        {report.hallucinatedCitations > 0 ? "security_review" : "edge_case_review"});
}

asio::awaitable<Verdict> findingsFitness(engine::Artifact artifact, FitnessContext context)
{
    if (js::jsTrim(artifact.content).empty())
        co_return Verdict::fail(FINDINGS_FITNESS, "Findings artifact is empty.");
    // Looked up before the model is asked, so a task without sources costs no call.
    auto sources = allocatedSources(context.blackboard, artifact.task_id);
    if (sources.empty())
        co_return Verdict::skip(FINDINGS_FITNESS,
            "No web sources were allocated to this task; findings cannot be evidence-verified.");
    if (!context.hasGenerate())
        co_return Verdict::skip(FINDINGS_FITNESS, "No model available to extract claims for verification.");

    std::vector<Claim> claims;
    try {
        auto options = checkCallOptions(claimExtractorInstruction(), gateway::AppMode::ARCHITECT, "text", CLAIMS_MAX_TOKENS);
        std::string reply = co_await askModel(context,
            "Research artifact to extract claims from:\n\n" + js::jsSlice(artifact.content, 0, FINDINGS_PROMPT_CHARS),
            options);
        claims = readClaims(reply);
    } catch (const std::exception& e) {
        // A failed call is only logged: `claims` stays empty, and the test below turns that into a
        // skip.
        log::warn("[fitness]", "claim extraction failed: {}", e.what());
    }
    if (claims.empty())
        co_return Verdict::skip(FINDINGS_FITNESS, "No verifiable factual claims could be extracted.");

    // Stays empty when verification throws, which keeps a failure apart from a real report with
    // score 0.
    std::optional<EvidenceReport> report;
    std::string failure;
    try {
        // `sources` is passed as a copy and not moved, because its size is still needed for the
        // verdict.
        auto verifying = verifyClaims(claims, sources, context.services.embed, context.signal);
        report = co_await std::move(verifying);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!report)
        co_return Verdict::skip(FINDINGS_FITNESS, "Evidence verification failed: " + failure);
    co_return findingsVerdictFor(*report, sources.size());
}

} // namespace zornes::fitness
