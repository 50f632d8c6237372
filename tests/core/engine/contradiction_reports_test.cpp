// Contradiction reports over generated variant texts, against reports recorded
// in fixtures/contradiction_reports.txt: negations (words and "n't"), antonyms,
// numbers (signed, decimal, inside words, past the doubles), statements of the
// wrong length, Markdown prefixes, code fences, non-ASCII and ill-formed text, repeated and
// short words, under varied caps and thresholds. A change to the finder that
// alters any pair, its order, its score or the summary fails here; the reports
// it found instead are written beside the test binary for inspection.

#include "core/engine/zorne_merger.hpp"

#include "scripted_gateway.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>

namespace zornes::engine::testing {
namespace {

namespace asio = boost::asio;

/// Deterministic on every platform: raw mt19937 draws, no library distributions.
class Draw {
public:
    explicit Draw(uint32_t seed) : m_engine(seed) {}
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(m_engine() % n); }
    bool chance(uint32_t percent) { return below(100) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& items) { return items[below(static_cast<uint32_t>(items.size()))]; }

private:
    std::mt19937 m_engine;
};

const std::vector<std::string> SUBJECTS = {"The cache", "The request latency", "The writes", "The index", "A second replica",
    "The login service", "Our queue", "THE CACHE", "the cache layer", "The café menu"};
const std::vector<std::string> VERBS = {"is", "are", "runs", "stays", "gets", "was", "becomes"};
const std::vector<std::string> NEGATIONS = {"not", "never", "isn't", "doesn't", "can't", "won't", "no", "without",
    "cannot", "shouldn't", "couldn't", "n't", "aren't"};
const std::vector<std::string> ANTONYMS = {"enabled", "disabled", "on", "off", "sync", "async", "synchronous",
    "asynchronous", "before", "after", "client", "server", "more", "less", "higher", "lower", "always", "true",
    "false", "public", "private", "valid", "invalid", "best", "worst", "allow", "block", "prevent", "supported",
    "unsupported", "increase", "decrease"};
const std::vector<std::string> FILLERS = {"by default", "in production", "under load", "for most users", "here",
    "at night", "in staging", "on the primary", "of the cluster", "ms", "per second", "to a", "it is", "the the",
    "cache cache", "naïve—ish", "well-known", "o'clock", "(really)", "\"quoted\"", "v2.0", "task-variant-007", "e.g.",
    "bad\xC3" "5 bytes", "\xE2\x82" "-9 units"};
const std::vector<std::string> NUMBERS = {"120", "125", "150", "0", "-3", "3", "2.5", "2.75", "1000", "999", "-0.5",
    "7", "8", "10", "11", "1" + std::string(309, '0'), "0." + std::string(330, '0') + "1"};
const std::vector<std::string> ENDS = {". ", ". ", ". ", "! ", "? ", ".\n", ". \"", ".  ", "\n\n", ". 4 "};
const std::vector<std::string> PREFIXES = {"", "", "", "# ", "- ", "* ", "> ", "+ ", "## ", "  - "};

std::string sentence(Draw& draw)
{
    std::string text = draw.pick(SUBJECTS) + " " + draw.pick(VERBS);
    if (draw.chance(40))
        text += " " + draw.pick(NEGATIONS);
    if (draw.chance(15))
        text += " " + draw.pick(NEGATIONS);
    if (draw.chance(50))
        text += " " + draw.pick(ANTONYMS);
    if (draw.chance(45))
        text += " " + draw.pick(NUMBERS);
    const uint32_t fillers = draw.chance(5) ? 40 : draw.below(4);
    for (uint32_t i = 0; i < fillers; ++i)
        text += " " + draw.pick(FILLERS);
    if (draw.chance(10))
        text = draw.pick(std::vector<std::string>{"Cats sleep", "Go now", "It is so", "Dogs bark at cats"});
    return text;
}

std::string variantText(Draw& draw)
{
    std::string text;
    const uint32_t sentences = 1 + draw.below(12);
    for (uint32_t i = 0; i < sentences; ++i) {
        if (draw.chance(8))
            text += "```\n" + sentence(draw) + ". Inside the fence.\n```\n";
        text += draw.pick(PREFIXES) + sentence(draw) + draw.pick(ENDS);
    }
    return text;
}

struct FuzzCase {
    std::vector<Artifact> artifacts;
    DetectionOptions options;
};

FuzzCase fuzzCase(uint32_t seed)
{
    Draw draw(seed);
    FuzzCase c;
    // Every tenth case is large enough to reach the pair cap, where the order of the candidates decides.
    const uint32_t count = seed % 10 == 9 ? 24 + draw.below(16) : 2 + draw.below(9);
    for (uint32_t i = 0; i < count; ++i) {
        std::string text = variantText(draw);
        if (seed % 10 == 9)
            for (int k = 0; k < 3; ++k)
                text += variantText(draw);
        c.artifacts.push_back(Artifact{fmt::format("art-{}-{}", seed, i), fmt::format("task-{}", i), "markdown", text, std::nullopt, 1});
    }
    const std::vector<double> thresholds = {0, 0.3, 0.6, 0.6};
    const std::vector<size_t> statementCaps = {40, 40, 3, 1};
    const std::vector<size_t> pairCaps = {4000, 4000, 50, 7, 1};
    c.options.similarityThreshold = draw.pick(thresholds);
    c.options.maxStatementsPerArtifact = draw.pick(statementCaps);
    c.options.maxPairs = seed % 10 == 9 ? draw.pick(std::vector<size_t>{4000, 300}) : draw.pick(pairCaps);
    return c;
}

/// One line per case: its pair count, the summary, and every pair in order.
std::string report(uint32_t seed, const std::vector<ContradictionPair>& pairs)
{
    std::string text = fmt::format("case {} pairs {}\n  {}\n", seed, pairs.size(), summarizeContradictions(pairs));
    for (const auto& p : pairs)
        text += fmt::format("  {} {} {} {:.4f} [{}] [{}]\n", p.kind, p.a_artifact_id, p.b_artifact_id, p.similarity,
                            p.a_statement, p.b_statement);
    return text;
}

/// The reports keep their size down as FNV-1a digests of each case's text.
std::string digest(const std::string& text)
{
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return fmt::format("{:016x}", hash);
}

constexpr uint32_t FUZZ_CASES = 400;

TEST(ContradictionReports, GeneratedVariantsGiveTheRecordedReports)
{
    std::ifstream fixture(ZORNES_ENGINE_FIXTURE_DIR "/contradiction_reports.txt");
    ASSERT_TRUE(fixture) << "fixture missing";
    std::stringstream recorded;
    recorded << fixture.rdbuf();

    std::string digests;
    std::string reports;
    size_t totalPairs = 0;
    asio::io_context io;
    for (uint32_t seed = 0; seed < FUZZ_CASES; ++seed) {
        FuzzCase c = fuzzCase(seed);
        std::vector<const Artifact*> pointers;
        for (const auto& artifact : c.artifacts)
            pointers.push_back(&artifact);
        auto pairs = runToEnd(io, findContradictions(pointers, ZorneMerger().getSimilarityFn(), nullptr, c.options));
        totalPairs += pairs.size();
        std::string text = report(seed, pairs);
        reports += text;
        digests += fmt::format("{} {} {}\n", seed, pairs.size(), digest(text));
    }
    // The generator must reach every kind and the caps, or the comparison proves little.
    EXPECT_GT(totalPairs, 2000u);
    for (const char* kind : {"\n  negation ", "\n  antonym ", "\n  numeric ", " more\n"})
        EXPECT_NE(reports.find(kind), std::string::npos) << kind;
    if (digests != recorded.str()) {
        const std::string out = ::testing::TempDir() + "contradiction_reports.actual";
        std::ofstream(out) << digests;
        std::ofstream(out + ".txt") << reports;
        FAIL() << "reports differ from the fixture; found digests in " << out << ", reports in " << out << ".txt";
    }
}

} // namespace
} // namespace zornes::engine::testing
