/*
 * Builds one Markdown document from a list of artifacts and reports statements in them that
 * contradict each other. The document comes first; with two or more artifacts, copies of their
 * texts are turned into candidate pairs, a similarity function scores those pairs, and the close
 * ones are sorted and summed up in the report. A failure during detection costs the report but not
 * the document. The text helpers strip Markdown and cut prose into sentences for statement
 * extraction. The artifacts are passed as plain pointers, so they must stay alive until the
 * awaited merge ends.
 */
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
/// Only text that is not valid UTF-8 goes through them; valid text is scanned by hand to the same result.
struct StatementPatterns {
    js::JsRegex codeFences;
    js::JsRegex linePrefixes;
    js::JsRegex spaceRuns;
    js::JsRegex sentenceBreaks;
};

const StatementPatterns& patterns()
{
    // A function-local static is initialized once even when several threads arrive together, and
    // is only read afterwards.
    static const StatementPatterns compiled{js::JsRegex::compile("```[\\s\\S]*?```", "g").value(),
        js::JsRegex::compile("^[#>\\-*+\\s]+", "gm").value(), js::JsRegex::compile("\\s+", "g").value(),
        js::JsRegex::compile("(?<=[.!?])\\s+(?=[A-Z0-9\"'])").value()};
    return compiled;
}

/// Bytes of the JavaScript white space character (`\s`) at `pos` of valid UTF-8, or 0.
size_t spaceLength(std::string_view text, size_t pos)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead == ' ' || (lead >= '\t' && lead <= '\r'))
        return 1;
    // The lowest non-ASCII space listed, U+00A0, starts with byte 0xC2. Smaller leads are plain
    // ASCII or continuation bytes, so callers may step through the text byte by byte and ask in
    // the middle of a character.
    if (lead < 0xC2)
        return 0;
    const uint32_t c = js::codePointAt(text, pos);
    const bool space = c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
                       c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
    return space ? js::utf8SequenceLength(text, pos) : 0;
}

/// Each fenced code block, from ``` to the next ```, becomes one space.
std::string withoutCodeFences(std::string_view text)
{
    constexpr std::string_view FENCE = "```";
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    while (true) {
        const size_t open = text.find(FENCE, from);
        // The search for the closing fence starts past the opening one, so its own backticks are
        // not matched again. A fence without a partner ends the loop and stays in the text as it
        // is.
        const size_t close = open == std::string_view::npos ? open : text.find(FENCE, open + FENCE.size());
        if (close == std::string_view::npos)
            break;
        out.append(text.substr(from, open - from));
        out.push_back(' ');
        from = close + FENCE.size();
    }
    out.append(text.substr(from));
    return out;
}

/// A run of Markdown marks and white space at the start of a line (after LF or CR) becomes one space.
std::string withoutLinePrefixes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // The run may cross line ends, because LF and CR count as white space too: "- a\n\n## b"
        // becomes " a\n b", with the blank line and the heading marks swallowed together.
        if (i == 0 || text[i - 1] == '\n' || text[i - 1] == '\r') {
            size_t end = i;
            while (end < text.size()) {
                const char c = text[end];
                const size_t space = c == '#' || c == '>' || c == '-' || c == '*' || c == '+' ? 1 : spaceLength(text, end);
                if (space == 0)
                    break;
                end += space;
            }
            if (end > i) {
                out.push_back(' ');
                i = end;
                continue;
            }
        }
        out.push_back(text[i++]);
    }
    return out;
}

/// Every run of white space becomes one space, and the ends are trimmed.
std::string withSingleSpaces(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t space = spaceLength(text, i);
        if (space == 0) {
            out.push_back(text[i++]);
            continue;
        }
        while (space > 0) {
            i += space;
            space = i < text.size() ? spaceLength(text, i) : 0;
        }
        // A space is written only between two pieces of text, which trims both ends without a
        // second pass: "  a \n b " gives "a b".
        if (!out.empty() && i < text.size())
            out.push_back(' ');
    }
    return out;
}

/// Where a sentence ends in single-spaced text: a space after . ! or ? before a capital, digit or quote.
bool isSentenceBreak(std::string_view text, size_t pos)
{
    // The bounds are checked before both neighbours are read. "It works. Now 3.5 is out." breaks
    // only after "works.", since the point in "3.5" has no space behind it; "e.g. this" does not
    // break, as a small letter follows.
    if (text[pos] != ' ' || pos == 0 || pos + 1 >= text.size())
        return false;
    const char before = text[pos - 1];
    const char after = text[pos + 1];
    return (before == '.' || before == '!' || before == '?') &&
           ((after >= 'A' && after <= 'Z') || (after >= '0' && after <= '9') || after == '"' || after == '\'');
}

/// The sentences of the text, cleaned as the statement scan wants them.
std::vector<std::string> cleanedSentences(const std::string& text)
{
    if (!js::isValidUtf8(text)) {
        const StatementPatterns& p = patterns();
        // The order matters: fences go while their line breaks still stand, and line prefixes go
        // before the space runs collapse, because afterwards no line starts are left to find.
        std::string cleaned = p.codeFences.replace(text, " ");
        cleaned = p.linePrefixes.replace(cleaned, " ");
        cleaned = p.spaceRuns.replace(cleaned, " ");
        auto start = cleaned.find_first_not_of(' ');
        cleaned = start == std::string::npos ? std::string()
                                             : cleaned.substr(start, cleaned.find_last_not_of(' ') - start + 1);
        return p.sentenceBreaks.split(cleaned);
    }
    const std::string cleaned = withSingleSpaces(withoutLinePrefixes(withoutCodeFences(text)));
    std::vector<std::string> sentences;
    size_t from = 0;
    for (size_t i = 0; i < cleaned.size(); ++i)
        if (isSentenceBreak(cleaned, i)) {
            sentences.push_back(cleaned.substr(from, i - from));
            from = i + 1;
        }
    // The rest after the last break is added even when it is empty, so empty text yields one empty
    // sentence; the word count in `extractStatements` drops it.
    sentences.push_back(cleaned.substr(from));
    return sentences;
}

size_t wordCount(std::string_view text)
{
    size_t words = 0;
    bool inWord = false;
    for (char c : text) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        // A word is counted at its first character, where the previous one was white space or the
        // start of the text.
        words += !space && !inWord;
        inWord = !space;
    }
    return words;
}

// The heading suffix for an artifact's fitness result. Without a fitness object, or with a status
// other than the three known ones, it is empty and the heading stays bare.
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
    std::vector<std::string> statements;
    for (auto& sentence : cleanedSentences(text)) {
        size_t words = wordCount(sentence);
        // Sentences under 4 or over 40 words are dropped and do not count towards the limit, so
        // scanning goes on until enough fitting ones are found or the text ends.
        if (words >= 4 && words <= 40)
            statements.push_back(std::move(sentence));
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
    // The ids are read through the artifact pointers after the awaits below, so the artifacts must
    // outlive this coroutine; only the contents are copied.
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
    // `pairs` keeps the order of `found.candidates`, so one index serves candidates, pairs and
    // scores alike. It lives in the coroutine frame, which keeps the reference handed to
    // `similarity` valid across the await.
    StatementPairs pairs;
    pairs.reserve(found.candidates.size());
    for (const auto& c : found.candidates)
        pairs.emplace_back(found.statements[c.a], found.statements[c.b]);
    std::vector<double> scores;
    try {
        scores = co_await similarity(pairs);
    } catch (const std::exception&) {
        // With no scores every pair counts as 0 below, so under a positive threshold a failing
        // similarity function yields no contradictions instead of an error.
        scores.clear();
    }
    struct Scored {
        const Candidate* candidate;
        double similarity;
    };
    std::vector<Scored> survivors;
    for (size_t i = 0; i < found.candidates.size(); ++i) {
        double score = i < scores.size() ? scores[i] : 0;
        // The threshold is tested on the raw score and rounding to four decimals comes after: at
        // 0.6, a score of 0.59996 is dropped although it would round to 0.6. NaN and infinities
        // are dropped as well, which also keeps the sort order below well defined.
        if (std::isfinite(score) && score >= options.similarityThreshold)
            survivors.push_back({&found.candidates[i], js::mathRound(score * 10000) / 10000});
    }
    // Kinds come in the order of their enum values, and within a kind the closest pair leads. Ties
    // keep the candidate order, so equal input gives equal output.
    std::stable_sort(survivors.begin(), survivors.end(), [](const Scored& a, const Scored& b) {
        if (a.candidate->kind != b.candidate->kind)
            return a.candidate->kind < b.candidate->kind;
        return a.similarity > b.similarity;
    });
    kept.reserve(survivors.size());
    // Survivors point into `found.candidates`, which must not change until here; the distance from
    // its start is the pair's index. Each candidate survives at most once, so its two strings can
    // be moved out. `artifactOf` leads from a statement index to the artifact it came from.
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
    // Only the first three pairs are quoted, each statement cut to 100 characters, so the order
    // given by `findContradictions` decides what is shown. Five pairs end with " …and 2 more".
    for (size_t i = 0; i < pairs.size() && i < 3; ++i)
        text += (i ? "; " : "") + fmt::format("({}) [{}] \"{}\" ⟂ \"{}\"", i + 1, pairs[i].kind,
                                      js::jsSlice(pairs[i].a_statement, 0, 100), js::jsSlice(pairs[i].b_statement, 0, 100));
    if (pairs.size() > 3)
        text += fmt::format(" …and {} more", pairs.size() - 3);
    return text;
}

// The kind decides the framing: markdown goes in as it is, code and patches go into a plain fence,
// JSON and findings into a json fence, and other kinds go unfenced under a heading with their
// kind. Sections follow the order of the input.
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
    // The lambda captures nothing, so its coroutine does not depend on the closure staying alive.
    // It does read `pairs` by reference, which the caller has to keep until the await is done.
    return [](const StatementPairs& pairs) -> boost::asio::awaitable<std::vector<double>> { co_return tokenJaccardOfPairs(pairs); };
}

boost::asio::awaitable<MergeResult> ZorneMerger::merge(std::vector<const Artifact*> artifacts) const
{
    log::info(ZORNE_MERGER_LOG, "Merging {} artifacts", artifacts.size());
    MergeResult result;
    result.content = mergedDocument(artifacts);
    // A contradiction needs two variants, so a lone artifact or an empty list returns the document
    // without starting detection.
    if (artifacts.size() < 2)
        co_return result;
    try {
        auto pairs = co_await findContradictions(artifacts, getSimilarityFn(), m_workers);
        if (!pairs.empty()) {
            ConflictReport report;
            report.description = summarizeContradictions(pairs);
            // The set holds views into the strings of `pairs`, which stay untouched while it is in
            // use. Ids are listed once, in order of first appearance: pairs (A, B) and (A, C) give
            // A, B, C.
            std::unordered_set<std::string_view> named;
            for (const auto& p : pairs)
                for (const auto* id : {&p.a_artifact_id, &p.b_artifact_id})
                    if (named.insert(*id).second)
                        report.artifact_ids.push_back(*id);
            // Logged before the move on the next line, which empties the report.
            log::info(ZORNE_MERGER_LOG, "{}", report.description);
            result.conflictReport = std::move(report);
        }
    } catch (const std::exception& e) {
        // The document is already in `result`, so the error is logged and the merge still returns
        // it.
        log::warn(ZORNE_MERGER_LOG, "conflict detection failed; proceeding without a conflict report. ({})", e.what());
    }
    co_return result;
}

} // namespace zornes::engine
