#include "core/engine/zorne_merger.hpp"

#include "core/engine/contradiction_candidates.hpp"
#include "core/engine/token_jaccard.hpp"
#include "core/foundation/js/js_number.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/js/js_regex.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"
#include "core/foundation/worker_pool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>

namespace zornes::engine {

namespace {

constexpr std::string_view ZORNE_MERGER_LOG = "[ZorneMerger]";

/// The expressions of statement extraction, compiled once; matching them is safe from any thread.
struct StatementPatterns {
    js::JsRegex codeFences;
    js::JsRegex linePrefixes;
    js::JsRegex spaceRuns;
    js::JsRegex sentenceBreaks;
};

const StatementPatterns& patterns()
{
    static const StatementPatterns compiled{js::JsRegex::compile("```[\\s\\S]*?```", "g").value(),
        js::JsRegex::compile("^[#>\\-*+\\s]+", "gm").value(), js::JsRegex::compile("\\s+", "g").value(),
        js::JsRegex::compile("(?<=[.!?])\\s+(?=[A-Z0-9\"'])").value()};
    return compiled;
}

size_t wordCount(std::string_view text)
{
    size_t words = 0;
    bool inWord = false;
    for (char c : text) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        words += !space && !inWord;
        inWord = !space;
    }
    return words;
}

std::string badge(const Artifact& artifact)
{
    const Json& fitness = artifact.meta("fitness");
    if (!fitness.is_object())
        return {};
    std::string status = textOr(fitness, "status");
    std::string reason = textOr(fitness, "reason");
    if (status == "pass")
        return " — ✅ fitness: pass";
    if (status == "fail")
        return " — ❌ fitness: fail (" + js::jsSlice(reason, 0, 80) + ")";
    if (status == "skip")
        return " — ⚪ fitness: skip (" + js::jsSlice(reason, 0, 80) + ")";
    return {};
}

} // namespace

Json toJson(const ConflictReport& report)
{
    return Json{{"description", report.description}, {"artifact_ids", report.artifact_ids}};
}

std::vector<std::string> extractStatements(const std::string& text, size_t maxStatements)
{
    const StatementPatterns& p = patterns();
    std::string cleaned = p.codeFences.replace(text, " ");
    cleaned = p.linePrefixes.replace(cleaned, " ");
    cleaned = p.spaceRuns.replace(cleaned, " ");
    auto start = cleaned.find_first_not_of(' ');
    cleaned = start == std::string::npos ? std::string() : cleaned.substr(start, cleaned.find_last_not_of(' ') - start + 1);
    std::vector<std::string> statements;
    for (auto& sentence : p.sentenceBreaks.split(cleaned)) {
        size_t words = wordCount(sentence);
        if (words >= 4 && words <= 40)
            statements.push_back(sentence);
        if (statements.size() >= maxStatements)
            break;
    }
    return statements;
}

std::optional<std::string> classifyStatementPair(const std::string& a, const std::string& b)
{
    auto kind = classifyStatements(a, b);
    return kind ? std::optional<std::string>(kindName(*kind)) : std::nullopt;
}

boost::asio::awaitable<std::vector<ContradictionPair>> findContradictions(
    std::vector<const Artifact*> artifacts, SimilarityFn similarity, core::WorkerPool* workers, DetectionOptions options)
{
    // The work grows with the square of the variants, so it goes to the pool, over copies: the
    // blackboard may change meanwhile. The similarity may be a call bound to the core: it stays here.
    std::vector<std::string> contents;
    contents.reserve(artifacts.size());
    for (const auto* artifact : artifacts)
        contents.push_back(artifact->content);
    CandidateSet found;
    if (workers) {
        auto work = workers->run([contents = std::move(contents), options] {
            return contradictionCandidates(contents, options.maxStatementsPerArtifact, options.maxPairs);
        });
        found = co_await std::move(work);
    } else {
        found = contradictionCandidates(contents, options.maxStatementsPerArtifact, options.maxPairs);
    }
    std::vector<ContradictionPair> kept;
    if (found.candidates.empty())
        co_return kept;
    StatementPairs pairs;
    pairs.reserve(found.candidates.size());
    for (const auto& c : found.candidates)
        pairs.emplace_back(found.statements[c.a], found.statements[c.b]);
    std::vector<double> scores;
    try {
        scores = co_await similarity(pairs);
    } catch (const std::exception&) {
        scores.clear();
    }
    struct Scored {
        const Candidate* candidate;
        double similarity;
    };
    std::vector<Scored> survivors;
    for (size_t i = 0; i < found.candidates.size(); ++i) {
        double score = i < scores.size() ? scores[i] : 0;
        if (std::isfinite(score) && score >= options.similarityThreshold)
            survivors.push_back({&found.candidates[i], js::mathRound(score * 10000) / 10000});
    }
    std::stable_sort(survivors.begin(), survivors.end(), [](const Scored& a, const Scored& b) {
        if (a.candidate->kind != b.candidate->kind)
            return a.candidate->kind < b.candidate->kind;
        return a.similarity > b.similarity;
    });
    kept.reserve(survivors.size());
    for (const auto& [candidate, score] : survivors)
        kept.push_back({artifacts[found.artifactOf[candidate->a]]->id, artifacts[found.artifactOf[candidate->b]]->id,
            std::move(pairs[static_cast<size_t>(candidate - found.candidates.data())].first),
            std::move(pairs[static_cast<size_t>(candidate - found.candidates.data())].second), score,
            std::string(kindName(candidate->kind))});
    co_return kept;
}

std::string summarizeContradictions(const std::vector<ContradictionPair>& pairs)
{
    if (pairs.empty())
        return {};
    std::string text = fmt::format("Detected {} semantic contradiction(s) across variants: ", pairs.size());
    for (size_t i = 0; i < pairs.size() && i < 3; ++i)
        text += (i ? "; " : "") + fmt::format("({}) [{}] \"{}\" ⟂ \"{}\"", i + 1, pairs[i].kind,
                                      js::jsSlice(pairs[i].a_statement, 0, 100), js::jsSlice(pairs[i].b_statement, 0, 100));
    if (pairs.size() > 3)
        text += fmt::format(" …and {} more", pairs.size() - 3);
    return text;
}

std::string mergedDocument(const std::vector<const Artifact*>& artifacts)
{
    std::string doc = "# Zorne Merged Output\n";
    for (const auto* artifact : artifacts) {
        const std::string& kind = artifact->kind;
        std::string b = badge(*artifact);
        if (kind == "markdown")
            doc += "\n## Content from " + artifact->task_id + b + "\n\n" + artifact->content + "\n";
        else if (kind == "code" || kind == "code_patch")
            doc += "\n## " + kind + " from " + artifact->task_id + b + "\n\n```\n" + artifact->content + "\n```\n";
        else if (kind == "json" || kind == "findings")
            doc += "\n## " + kind + " from " + artifact->task_id + b + "\n\n```json\n" + artifact->content + "\n```\n";
        else
            doc += "\n## " + kind + " from " + artifact->task_id + b + "\n\n" + artifact->content + "\n";
    }
    return doc;
}

SimilarityFn ZorneMerger::getSimilarityFn() const
{
    if (m_similarity)
        return m_similarity;
    return [](const StatementPairs& pairs) -> boost::asio::awaitable<std::vector<double>> { co_return tokenJaccardOfPairs(pairs); };
}

boost::asio::awaitable<MergeResult> ZorneMerger::merge(std::vector<const Artifact*> artifacts) const
{
    log::info(ZORNE_MERGER_LOG, "Merging {} artifacts", artifacts.size());
    MergeResult result;
    result.content = mergedDocument(artifacts);
    if (artifacts.size() < 2)
        co_return result;
    try {
        auto pairs = co_await findContradictions(artifacts, getSimilarityFn(), m_workers);
        if (!pairs.empty()) {
            ConflictReport report;
            report.description = summarizeContradictions(pairs);
            std::unordered_set<std::string_view> named;
            for (const auto& p : pairs)
                for (const auto* id : {&p.a_artifact_id, &p.b_artifact_id})
                    if (named.insert(*id).second)
                        report.artifact_ids.push_back(*id);
            log::info(ZORNE_MERGER_LOG, "{}", report.description);
            result.conflictReport = std::move(report);
        }
    } catch (const std::exception& e) {
        log::warn(ZORNE_MERGER_LOG, "conflict detection failed; proceeding without a conflict report. ({})", e.what());
    }
    co_return result;
}

} // namespace zornes::engine
