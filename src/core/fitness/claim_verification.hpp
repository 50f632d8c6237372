#pragma once
// Checking a research artifact's claims against the web sources allocated to
// its task: sources cut into two-sentence passages, each claim matched to
// its cited source first and then to all passages, by embedding cosine where
// vectors exist and by token overlap otherwise; the score weighs supported
// claims by their source's authority and takes off for uncited factual claims
// and invented citations. Core thread only (the embedding call); the rest is pure.

#include "core/fitness/fitness_context.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zornes::fitness {

inline constexpr double SUPPORT_THRESHOLD = 0.62;
inline constexpr double LEXICAL_THRESHOLD = 0.3;
inline constexpr double UNCITED_PENALTY = 0.5;
inline constexpr double HALLUCINATION_PENALTY = 1;
inline constexpr double FINDINGS_PASS_SCORE = 0.5;
inline constexpr std::chrono::milliseconds EMBED_WAIT{20000};

struct Claim {
    std::string text;
    std::optional<std::string> citation;
    bool factual = true;
};

struct EvidenceSource {
    std::string label;
    std::string url;
    double authority = 0.5;
    std::string text;
};

struct ClaimVerdict {
    Claim claim;
    bool supported = false;
    double bestSimilarity = 0;
    std::optional<std::string> supportedBy;
    bool hallucinatedCitation = false;
    double authority = 0.5;
};

struct EvidenceReport {
    double score = 0;
    int64_t claims = 0;
    int64_t supported = 0;
    int64_t factual = 0;
    int64_t uncitedFactual = 0;
    int64_t hallucinatedCitations = 0;
    std::vector<ClaimVerdict> verifications;
};

/// The source text in passages of two sentences.
std::vector<std::string> passagesOf(const std::string& text);

/// The cosine of two vectors; not finite when either is empty or zero.
double cosineDense(const std::vector<double>& a, const std::vector<double>& b);

boost::asio::awaitable<EvidenceReport> verifyClaims(std::vector<Claim> claims, std::vector<EvidenceSource> sources,
    EmbedTexts embed, CancelSignal signal);

/// The verification record of one claim.
Json toJson(const ClaimVerdict& verdict);

} // namespace zornes::fitness
