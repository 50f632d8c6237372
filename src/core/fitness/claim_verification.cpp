/*
 * Puts the claim texts and the passage texts into one list, embeds that list in one call and finds
 * each vector again by its position in the list. Each claim then takes its best passage, and its
 * verdict feeds the counters and the authority sum from which the score is computed. A failed
 * embedding call does not end the work, since pairs without vectors are compared by their tokens.
 */
#include "core/fitness/claim_verification.hpp"

#include "core/engine/token_jaccard.hpp"
#include "core/fitness/check_patterns.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/js_value.hpp"
#include "core/foundation/logger.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace asio = boost::asio;

namespace zornes::fitness {

namespace {

// `vectorIndex` is the position of `text` in the list given to the embedder, so it also finds the
// passage's vector.
struct Passage {
    size_t source;
    std::string text;
    size_t vectorIndex;
};

// The defaults stand for "no passage found". `reached` is kept beside the similarity because
// cosine and token overlap have different thresholds, 0.62 and 0.3, so the number alone does not
// tell support.
struct Match {
    double similarity = 0;
    bool reached = false;
    std::optional<size_t> source;
};

// Changes ASCII letters only; the other bytes, such as those of UTF-8 sequences, stay as they are.
std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

/// Capitals, with everything but S and the digits removed.
std::string citedLabel(const std::string& citation)
{
    // "[s3]" becomes "S3", the form in which the capitalised source labels are compared.
    std::string out;
    for (char c : upper(citation))
        if (c == 'S' || (c >= '0' && c <= '9'))
            out.push_back(c);
    return out;
}

// Rounds for the record only: at 4 digits 0.61999 is written as 0.62, though the threshold was
// tested on the exact value.
double rounded(double value, int digits)
{
    double scale = std::pow(10.0, digits);
    return std::round(value * scale) / scale;
}

} // namespace

std::vector<std::string> passagesOf(const std::string& text)
{
    const std::string collapsed = js::collapseWhitespace(text);
    if (collapsed.empty())
        return {};
    // The split takes only the white space, so each sentence keeps its end mark; a lower-case
    // letter after the mark prevents a split, as in "e.g. this". Five sentences give three
    // passages, the last with one sentence.
    auto sentences = checkPattern(R"((?<=[.!?])\s+(?=[A-Z0-9]))").split(collapsed);
    std::vector<std::string> passages;
    for (size_t i = 0; i < sentences.size(); i += 2)
        passages.push_back(i + 1 < sentences.size() ? sentences[i] + " " + sentences[i + 1] : sentences[i]);
    return passages;
}

double cosineDense(const std::vector<double>& a, const std::vector<double>& b)
{
    // NaN tells the caller that no cosine exists. A zero vector gets there as well, through 0/0 in
    // the return.
    if (a.empty() || a.size() != b.size())
        return std::numeric_limits<double>::quiet_NaN();
    double dot = 0, na = 0, nb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    return dot / (std::sqrt(na) * std::sqrt(nb));
}

asio::awaitable<EvidenceReport> verifyClaims(std::vector<Claim> claims, std::vector<EvidenceSource> sources,
    EmbedTexts embed, CancelSignal signal)
{
    std::vector<Passage> passages;
    std::vector<std::string> texts;
    // Claims go in first, so a claim's index is also the index of its vector.
    for (const auto& claim : claims)
        texts.push_back(claim.text);
    for (size_t s = 0; s < sources.size(); ++s)
        for (auto& passage : passagesOf(sources[s].text)) {
            // The copy into `texts` must come before the move empties `passage`; `size() - 1` is
            // then that copy's position.
            texts.push_back(passage);
            passages.push_back(Passage{s, std::move(passage), texts.size() - 1});
        }

    // Sized to `texts` from the start, so every lookup by index is in range even without an
    // embedder. A reply of another length is dropped whole, since its vectors could not be matched
    // to texts by position.
    std::vector<std::optional<std::vector<double>>> vectors(texts.size());
    if (embed) {
        std::string failure;
        try {
            auto embedding = embed(texts, EMBED_WAIT, signal);
            auto got = co_await std::move(embedding);
            if (got.size() == texts.size())
                vectors = std::move(got);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (!failure.empty())
            log::warn("[fitness]", "claim embeddings failed; judging claims lexically. ({})", failure);
    }

    auto similarity = [&](size_t claimIndex, const Passage& passage) {
        const auto& a = vectors[claimIndex];
        const auto& b = vectors[passage.vectorIndex];
        if (a && b) {
            // A finite cosine decides the pair even when it is below the threshold; token overlap
            // is used only when a vector is missing or the cosine is not finite.
            double cosine = cosineDense(*a, *b);
            if (std::isfinite(cosine))
                return Match{cosine, cosine >= SUPPORT_THRESHOLD, passage.source};
        }
        double lexical = engine::tokenJaccard(claims[claimIndex].text, passage.text);
        return Match{lexical, lexical >= LEXICAL_THRESHOLD, passage.source};
    };
    auto bestOver = [&](size_t claimIndex, const std::function<bool(const Passage&)>& within) {
        std::optional<Match> best;
        for (const auto& passage : passages) {
            if (!within(passage))
                continue;
            Match m = similarity(claimIndex, passage);
            // Reaching the threshold ranks before the number because the scales differ: a token
            // overlap of 0.35 that reached beats a cosine of 0.6 that did not. On a tie the
            // earlier passage stays.
            if (!best || (m.reached && !best->reached) || (m.reached == best->reached && m.similarity > best->similarity))
                best = m;
        }
        return best.value_or(Match{});
    };

    EvidenceReport report;
    report.claims = static_cast<int64_t>(claims.size());
    double supportSum = 0;
    for (size_t c = 0; c < claims.size(); ++c) {
        const Claim& claim = claims[c];
        ClaimVerdict verdict{claim};
        std::optional<size_t> cited;
        if (claim.citation) {
            const std::string label = citedLabel(*claim.citation);
            for (size_t s = 0; s < sources.size(); ++s)
                if (upper(sources[s].label) == label) {
                    cited = s;
                    break;
                }
            // A citation is invented when no source bears its label; a claim without a citation
            // never gets here.
            verdict.hallucinatedCitation = !cited;
        }
        Match best;
        if (cited)
            best = bestOver(c, [&](const Passage& p) { return p.source == *cited; });
        // A cited source that falls short does not settle the claim: another source may support
        // it, or at least replace the match when it is strictly closer.
        if (!best.reached) {
            Match all = bestOver(c, [](const Passage&) { return true; });
            if (all.reached || all.similarity > best.similarity)
                best = all;
        }
        verdict.supported = best.reached;
        verdict.bestSimilarity = best.similarity;
        if (best.source)
            verdict.supportedBy = sources[*best.source].label;
        // The cited source's authority counts even when another source gave the support.
        verdict.authority = cited ? sources[*cited].authority : best.source ? sources[*best.source].authority : 0.5;
        if (claim.factual)
            ++report.factual;
        if (verdict.supported)
            ++report.supported;
        if (claim.factual && !claim.citation)
            ++report.uncitedFactual;
        if (verdict.hallucinatedCitation)
            ++report.hallucinatedCitations;
        // A supported claim with an invented citation still counts in `supported`, but adds
        // nothing to the score.
        if (verdict.supported && !verdict.hallucinatedCitation)
            supportSum += verdict.authority;
        report.verifications.push_back(std::move(verdict));
    }
    // The floor of 1 avoids dividing by zero when there are no claims. With four claims, two
    // supported at authority 0.8, one uncited factual and one with an invented citation, the score
    // is 1.6/4 - 0.5/4 - 1/4 = 0.025.
    const double n = static_cast<double>(std::max<int64_t>(1, report.claims));
    double score = supportSum / n - UNCITED_PENALTY * static_cast<double>(report.uncitedFactual) / n -
        HALLUCINATION_PENALTY * static_cast<double>(report.hallucinatedCitations) / n;
    // Penalties can push the sum below zero, hence the clamp; it would let NaN through, so that
    // case is caught first.
    report.score = std::isfinite(score) ? std::clamp(score, 0.0, 1.0) : 0;
    co_return report;
}

Json toJson(const ClaimVerdict& verdict)
{
    return Json{{"claim", verdict.claim.text},
        {"citation", verdict.claim.citation ? Json(*verdict.claim.citation) : Json(nullptr)},
        {"factual", verdict.claim.factual}, {"supported", verdict.supported},
        {"bestSimilarity", js::jsonNumber(rounded(verdict.bestSimilarity, 4))},
        {"supportedBy", verdict.supportedBy ? Json(*verdict.supportedBy) : Json(nullptr)},
        {"hallucinatedCitation", verdict.hallucinatedCitation}, {"authority", js::jsonNumber(verdict.authority)}};
}

} // namespace zornes::fitness
