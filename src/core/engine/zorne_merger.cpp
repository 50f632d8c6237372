#include "core/engine/zorne_merger.hpp"

#include "core/engine/token_jaccard.hpp"
#include "core/foundation/js/js_number.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/js/js_regex.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"
#include "core/foundation/worker_pool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <string_view>
#include <unordered_set>

namespace zornes::engine {

namespace {

constexpr std::string_view ZORNE_MERGER_LOG = "[ZorneMerger]";

const std::vector<std::string>& negationWords()
{
    static const std::vector<std::string> words = {"not", "n't", "no", "never", "cannot", "can't", "won't", "shouldn't",
        "don't", "doesn't", "isn't", "aren't", "wasn't", "weren't", "without"};
    return words;
}

const std::vector<std::pair<std::string, std::string>>& antonymPairs()
{
    static const std::vector<std::pair<std::string, std::string>> pairs = {{"increase", "decrease"},
        {"increases", "decreases"}, {"higher", "lower"}, {"faster", "slower"}, {"more", "less"}, {"enable", "disable"},
        {"enabled", "disabled"}, {"allow", "prevent"}, {"allow", "block"}, {"include", "exclude"}, {"add", "remove"},
        {"true", "false"}, {"always", "never"}, {"required", "optional"}, {"safe", "unsafe"}, {"secure", "insecure"},
        {"sync", "async"}, {"synchronous", "asynchronous"}, {"client", "server"}, {"public", "private"},
        {"before", "after"}, {"above", "below"}, {"support", "unsupported"}, {"supported", "unsupported"},
        {"valid", "invalid"}, {"mutable", "immutable"}, {"enabled", "off"}, {"on", "off"}, {"best", "worst"}};
    return pairs;
}

/// The expressions of statement extraction, compiled once; matching them is safe from any thread.
struct StatementPatterns {
    js::JsRegex codeFences;
    js::JsRegex linePrefixes;
    js::JsRegex spaceRuns;
    js::JsRegex sentenceBreaks;
    js::JsRegex number;
};

const StatementPatterns& patterns()
{
    static const StatementPatterns compiled{js::JsRegex::compile("```[\\s\\S]*?```", "g").value(),
        js::JsRegex::compile("^[#>\\-*+\\s]+", "gm").value(), js::JsRegex::compile("\\s+", "g").value(),
        js::JsRegex::compile("(?<=[.!?])\\s+(?=[A-Z0-9\"'])").value(), js::JsRegex::compile(R"(-?\d+(?:\.\d+)?)").value()};
    return compiled;
}

std::vector<std::string> splitWhitespace(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

bool isNegation(const std::string& token)
{
    const auto& words = negationWords();
    return std::find(words.begin(), words.end(), token) != words.end() || token.ends_with("n't");
}

/// The value of a decimal number as JavaScript reads it: ±Infinity past the largest double, 0 below the smallest.
double decimalValue(std::string_view text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc::result_out_of_range)
        return value;
    const bool negative = text.starts_with('-');
    const std::string_view digits = text.substr(negative ? 1 : 0);
    const std::string_view whole = digits.substr(0, digits.find('.'));
    const bool large = whole.find_first_not_of('0') != std::string_view::npos;
    const double magnitude = large ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

struct StatementInfo {
    std::string text;
    std::vector<std::string> tokens;
    std::unordered_set<std::string> tokenSet;
    int negations = 0;
    std::optional<double> firstNumber;
};

StatementInfo analyze(const std::string& text)
{
    StatementInfo info;
    info.text = text;
    std::string lowered;
    lowered.reserve(text.size());
    for (unsigned char c : text) {
        char l = static_cast<char>(std::tolower(c));
        bool keep = (l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '\'' || l == '-' || std::isspace(c);
        lowered.push_back(keep ? l : ' ');
    }
    info.tokens = splitWhitespace(lowered);
    for (const auto& token : info.tokens) {
        info.tokenSet.insert(token);
        if (isNegation(token))
            ++info.negations;
    }
    if (auto match = patterns().number.exec(text))
        info.firstNumber = decimalValue(match->text);
    return info;
}

std::optional<std::string> classify(const StatementInfo& a, const StatementInfo& b)
{
    int shared = 0;
    for (const auto& token : a.tokenSet)
        if (token.size() > 2 && b.tokenSet.contains(token) && std::find(negationWords().begin(), negationWords().end(), token) == negationWords().end())
            ++shared;
    if (shared < 2)
        return std::nullopt;
    if ((a.negations % 2) != (b.negations % 2))
        return "negation";
    for (const auto& [first, second] : antonymPairs())
        if ((a.tokenSet.contains(first) && b.tokenSet.contains(second)) || (a.tokenSet.contains(second) && b.tokenSet.contains(first)))
            return "antonym";
    if (a.firstNumber && b.firstNumber) {
        double x = *a.firstNumber;
        double y = *b.firstNumber;
        if (std::fabs(x - y) / std::max({std::fabs(x), std::fabs(y), 1.0}) > 0.1)
            return "numeric";
    }
    return std::nullopt;
}

int kindOrder(const std::string& kind)
{
    return kind == "negation" ? 0 : kind == "antonym" ? 1 : 2;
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
        size_t words = splitWhitespace(sentence).size();
        if (words >= 4 && words <= 40)
            statements.push_back(sentence);
        if (statements.size() >= maxStatements)
            break;
    }
    return statements;
}

std::optional<std::string> classifyStatementPair(const std::string& a, const std::string& b)
{
    return classify(analyze(a), analyze(b));
}

namespace {

/// The candidate pairs in artifact-pair order, at most `maxPairs`. Pure, any thread.
std::vector<ContradictionPair> contradictionCandidates(
    const std::vector<std::string>& ids, const std::vector<std::string>& contents, const DetectionOptions& options)
{
    std::vector<std::vector<StatementInfo>> statements;
    for (const std::string& content : contents) {
        std::vector<StatementInfo> infos;
        for (auto& s : extractStatements(content, options.maxStatementsPerArtifact))
            infos.push_back(analyze(s));
        statements.push_back(std::move(infos));
    }
    std::vector<ContradictionPair> candidates;
    for (size_t i = 0; i < ids.size() && candidates.size() < options.maxPairs; ++i)
        for (size_t j = i + 1; j < ids.size() && candidates.size() < options.maxPairs; ++j)
            for (const auto& a : statements[i]) {
                if (candidates.size() >= options.maxPairs)
                    break;
                for (const auto& b : statements[j]) {
                    if (auto kind = classify(a, b))
                        candidates.push_back({ids[i], ids[j], a.text, b.text, 0, *kind});
                    if (candidates.size() >= options.maxPairs)
                        break;
                }
            }
    return candidates;
}

} // namespace

boost::asio::awaitable<std::vector<ContradictionPair>> findContradictions(
    std::vector<const Artifact*> artifacts, SimilarityFn similarity, core::WorkerPool* workers, DetectionOptions options)
{
    // The work grows with the square of the variants, so it goes to the pool, over copies: the
    // blackboard may change meanwhile. The similarity may be a call bound to the core: it stays here.
    std::vector<std::string> ids;
    std::vector<std::string> contents;
    for (const auto* artifact : artifacts) {
        ids.push_back(artifact->id);
        contents.push_back(artifact->content);
    }
    std::vector<ContradictionPair> candidates;
    if (workers) {
        auto work = workers->run([ids = std::move(ids), contents = std::move(contents), options] {
            return contradictionCandidates(ids, contents, options);
        });
        candidates = co_await std::move(work);
    } else {
        candidates = contradictionCandidates(ids, contents, options);
    }
    if (candidates.empty())
        co_return candidates;
    StatementPairs pairs;
    for (const auto& c : candidates)
        pairs.emplace_back(c.a_statement, c.b_statement);
    std::vector<double> scores;
    try {
        scores = co_await similarity(pairs);
    } catch (const std::exception&) {
        scores.clear();
    }
    std::vector<ContradictionPair> kept;
    for (size_t i = 0; i < candidates.size(); ++i) {
        double score = i < scores.size() ? scores[i] : 0;
        if (std::isfinite(score) && score >= options.similarityThreshold) {
            candidates[i].similarity = js::mathRound(score * 10000) / 10000;
            kept.push_back(candidates[i]);
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const ContradictionPair& a, const ContradictionPair& b) {
        if (kindOrder(a.kind) != kindOrder(b.kind))
            return kindOrder(a.kind) < kindOrder(b.kind);
        return a.similarity > b.similarity;
    });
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
    return [](const StatementPairs& pairs) -> boost::asio::awaitable<std::vector<double>> {
        std::vector<double> scores;
        scores.reserve(pairs.size());
        for (const auto& [a, b] : pairs)
            scores.push_back(tokenJaccard(a, b));
        co_return scores;
    };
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
            for (const auto& p : pairs)
                for (const auto* id : {&p.a_artifact_id, &p.b_artifact_id})
                    if (std::find(report.artifact_ids.begin(), report.artifact_ids.end(), *id) == report.artifact_ids.end())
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
