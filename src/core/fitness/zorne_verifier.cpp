/*
 * Turns the grading of a run's artifacts into a verification outcome with issues. verify collects
 * artifacts from the blackboard and hands them to verifyArtifacts, which awaits the aggregate and
 * passes each verdict through verdictToIssue. legacyCheck wraps the string tests of verifyText
 * instead, and evaluate grades one artifact and returns its JSON unchanged. Only the graded path
 * fills in the fitness summary that verify reads its score, counts and rate from.
 */
#include "core/fitness/zorne_verifier.hpp"

#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"

#include <algorithm>

namespace asio = boost::asio;

namespace zornes::fitness {

namespace {

constexpr const char* ZORNE_VERIFIER_LOG = "[ZorneVerifier]";
constexpr int64_t MERGED_MIN_LENGTH = 100;

// The contains test must come first, since operator[] on a const Json may not be given a missing
// key. A missing or non-string field reads as empty text.
std::string field(const Json& verdict, const char* key)
{
    return verdict.contains(key) && verdict[key].is_string() ? verdict[key].get<std::string>() : "";
}

bool seriousIssue(const engine::VerifierIssue& issue)
{
    return issue.severity == "critical" || issue.severity == "high";
}

} // namespace

std::optional<engine::VerifierIssue> verdictToIssue(const Json& verdict)
{
    const std::string status = verdictStatus(verdict);
    if (status == PASS)
        return std::nullopt;
    const std::string taskId = field(verdict, "task_id");
    const std::string kind = field(verdict, "kind");
    // Task t1 and kind markdown give " (markdown from t1)" after the evaluator's name; without a
    // task id the whole bracket is dropped, kind included.
    const std::string suffix = taskId.empty() ? "" : " (" + (kind.empty() ? std::string("artifact") : kind) + " from " + taskId + ")";
    const std::string description = field(verdict, "evaluator") + suffix + ": " + field(verdict, "reason");
    // Skips land here, and so does a verdict with no readable status, for which verdictStatus
    // gives ""; it becomes a low issue and not a pass.
    if (status != FAIL)
        return engine::VerifierIssue{"unverifiable", "low", description, std::nullopt};
    std::vector<std::string> followUps;
    if (verdict.contains("suggested_follow_ups") && verdict["suggested_follow_ups"].is_array())
        for (const auto& item : verdict["suggested_follow_ups"])
            if (item.is_string())
                followUps.push_back(item.get<std::string>());
    // One security_review follow-up is enough to turn a high fitness_failure into a critical
    // security_gap.
    const bool security = std::find(followUps.begin(), followUps.end(), "security_review") != followUps.end();
    return engine::VerifierIssue{security ? "security_gap" : "fitness_failure", security ? "critical" : "high",
        description, followUps.empty() ? std::nullopt : std::optional(followUps)};
}

asio::awaitable<VerificationResult> ZorneVerifier::verifyArtifacts(std::vector<engine::Artifact> artifacts,
    FitnessContext context)
{
    auto grading = aggregateFitness(std::move(artifacts), std::move(context));
    FitnessSummary summary = co_await std::move(grading);
    log::info(ZORNE_VERIFIER_LOG, "{}", summary.line);
    VerificationResult result;
    for (const auto& verdict : summary.verdicts)
        if (auto issue = verdictToIssue(verdict))
            result.issues.push_back(std::move(*issue));
    // Taken from the aggregate, not worked out from the issues, so the severities set above do not
    // decide the result on this path.
    result.passesVerification = summary.passesVerification;
    result.fitness = std::move(summary);
    co_return result;
}

VerificationResult ZorneVerifier::verifyText(const std::string& mergedContent) const
{
    log::info(ZORNE_VERIFIER_LOG, "Verifying merged content (legacy string path)");
    VerificationResult result;
    const std::string lower = js::lowerForMatching(mergedContent);
    if (js::jsLength(mergedContent) < MERGED_MIN_LENGTH)
        result.issues.push_back({"content_quality", "medium", "Merged content is suspiciously short.", std::nullopt});
    // Plain substring tests on the lowered text: "Security" with no "audit" anywhere is critical,
    // and a single "audit" in any place clears it.
    if (lower.find("security") != std::string::npos && lower.find("audit") == std::string::npos)
        result.issues.push_back({"security_gap", "critical", "Security mentions found without audit trails.",
            std::vector<std::string>{"security_review"}});
    if (lower.find("placeholder") != std::string::npos)
        result.issues.push_back({"incomplete_work", "high", "Placeholders detected in final output.", std::nullopt});
    // A medium issue does not block: a document of length 60 with no other finding passes with one
    // issue listed.
    result.passesVerification = std::none_of(result.issues.begin(), result.issues.end(), seriousIssue);
    return result;
}

asio::awaitable<engine::VerificationOutcome> ZorneVerifier::verify(const std::vector<std::string>& keys,
    const engine::Plan& plan, const engine::Blackboard& blackboard, CancelSignal signal,
    const engine::FitnessGenerate& generate)
{
    // Keys the blackboard returns no artifact for are left out; the others are copied, so grading
    // works on its own list.
    std::vector<engine::Artifact> artifacts;
    for (const auto& key : keys)
        if (const engine::Artifact* artifact = blackboard.get(key))
            artifacts.push_back(*artifact);
    // The context holds bare pointers to the caller's plan, blackboard and generate, which must
    // outlive the awaited grading.
    FitnessContext context{&plan, &blackboard, std::move(signal), &generate, true, m_services};
    auto verifying = verifyArtifacts(std::move(artifacts), std::move(context));
    VerificationResult result = co_await std::move(verifying);
    engine::VerificationOutcome outcome;
    outcome.passesVerification = result.passesVerification;
    outcome.issues = std::move(result.issues);
    outcome.graded = true;
    // verifyArtifacts sets fitness before it returns, so the optional holds a value here; the
    // reference points into result, which has to stay alive below.
    const FitnessSummary& summary = *result.fitness;
    outcome.verdictsByTask = summary.byTask;
    outcome.summaryLine = summary.line;
    outcome.score = populationScore(summary.verdicts);
    outcome.verifiedOutputRate = summary.verifiedOutputRate;
    outcome.counts = engine::FitnessCounts{summary.pass, summary.fail, summary.skip};
    co_return outcome;
}

asio::awaitable<engine::VerificationOutcome> ZorneVerifier::legacyCheck(const std::string& mergedContent, CancelSignal)
{
    VerificationResult result = verifyText(mergedContent);
    engine::VerificationOutcome outcome;
    outcome.passesVerification = result.passesVerification;
    outcome.issues = std::move(result.issues);
    outcome.graded = false;
    co_return outcome;
}

asio::awaitable<Json> ZorneVerifier::evaluate(const engine::Artifact& artifact, const engine::Plan& plan,
    CancelSignal signal, const engine::FitnessGenerate& generate)
{
    // Unlike in verify, the blackboard pointer is null for this grading.
    FitnessContext context{&plan, nullptr, std::move(signal), &generate, false, m_services};
    auto grading = evaluateArtifactFitness(artifact, std::move(context));
    co_return co_await std::move(grading);
}

} // namespace zornes::fitness
