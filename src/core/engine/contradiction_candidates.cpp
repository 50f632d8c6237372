/*
 * Finds pairs of statements from different texts that seem to contradict each other, going by
 * their words and numbers alone. Each statement is reduced once to features: term ids, whether its
 * negations are odd, antonym bits and its first number. Two statements are compared further only
 * if they share at least two terms. For many texts, an index from term to statements counts the
 * shared terms, so pairs with nothing in common are never visited. Term ids mean something only
 * within one table, so statements to be compared must be analysed with the same one.
 */
#include "core/engine/contradiction_candidates.hpp"

#include "core/engine/zorne_merger.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

namespace zornes::engine {

namespace {

// Words listed here are also kept out of the terms. Other words ending in "n't", such as
// "couldn't", count as negations but remain terms.
constexpr std::array<std::string_view, 15> NEGATION_WORDS = {"not", "n't", "no", "never", "cannot", "can't", "won't",
    "shouldn't", "don't", "doesn't", "isn't", "aren't", "wasn't", "weren't", "without"};

/// Tried in this order; any match makes the pair an antonym candidate.
constexpr std::array<std::pair<std::string_view, std::string_view>, 29> ANTONYM_PAIRS = {{{"increase", "decrease"},
    {"increases", "decreases"}, {"higher", "lower"}, {"faster", "slower"}, {"more", "less"}, {"enable", "disable"},
    {"enabled", "disabled"}, {"allow", "prevent"}, {"allow", "block"}, {"include", "exclude"}, {"add", "remove"},
    {"true", "false"}, {"always", "never"}, {"required", "optional"}, {"safe", "unsafe"}, {"secure", "insecure"},
    {"sync", "async"}, {"synchronous", "asynchronous"}, {"client", "server"}, {"public", "private"},
    {"before", "after"}, {"above", "below"}, {"support", "unsupported"}, {"supported", "unsupported"},
    {"valid", "invalid"}, {"mutable", "immutable"}, {"enabled", "off"}, {"on", "off"}, {"best", "worst"}}};

bool isNegationWord(std::string_view token)
{
    return std::find(NEGATION_WORDS.begin(), NEGATION_WORDS.end(), token) != NEGATION_WORDS.end();
}

/// Bit k: the statement holds the first (`first`) or the second (`second`) word of antonym pair k.
struct AntonymBits {
    // One bit per pair: the 29 pairs fit in 32 bits, and a table of more than 32 would need a
    // wider type here and in the shifts.
    uint32_t first = 0;
    uint32_t second = 0;
};

const std::unordered_map<std::string_view, AntonymBits>& antonymWords()
{
    // Built on first use. The keys view string literals, which live as long as the program.
    static const auto words = [] {
        std::unordered_map<std::string_view, AntonymBits> map;
        for (uint32_t k = 0; k < ANTONYM_PAIRS.size(); ++k) {
            // Combined with OR because a word may stand in several pairs: "allow" faces both
            // "prevent" and "block" and gets bits 7 and 8.
            map[ANTONYM_PAIRS[k].first].first |= 1u << k;
            map[ANTONYM_PAIRS[k].second].second |= 1u << k;
        }
        return map;
    }();
    return words;
}

/// The value of a decimal number as JavaScript reads it: ±Infinity past the largest double, 0 below the smallest.
double decimalValue(std::string_view text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars leaves `value` unchanged when the number is out of range and does not say in
    // which direction, so the digits below decide.
    if (error != std::errc::result_out_of_range)
        return value;
    const bool negative = text.starts_with('-');
    const std::string_view digits = text.substr(negative ? 1 : 0);
    const std::string_view whole = digits.substr(0, digits.find('.'));
    // A nonzero digit before the point means the magnitude is at least 1, so the number was too
    // large; otherwise it was too small.
    const bool large = whole.find_first_not_of('0') != std::string_view::npos;
    const double magnitude = large ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

/// The leftmost match of -?\d+(?:\.\d+)? in the text.
std::optional<double> firstNumber(std::string_view text)
{
    for (size_t p = 0; p < text.size(); ++p) {
        // A minus belongs to the number only directly before a digit: "x -5" gives -5, while "- 5"
        // gives 5.
        const bool minus = text[p] == '-' && p + 1 < text.size() && isDigit(text[p + 1]);
        if (!minus && !isDigit(text[p]))
            continue;
        size_t end = minus ? p + 1 : p;
        while (end < text.size() && isDigit(text[end]))
            ++end;
        // The point needs a digit after it: "3." reads as 3 and "1.2.3" as 1.2.
        if (end + 1 < text.size() && text[end] == '.' && isDigit(text[end + 1])) {
            end += 2;
            while (end < text.size() && isDigit(text[end]))
                ++end;
        }
        return decimalValue(text.substr(p, end - p));
    }
    return std::nullopt;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/// Interns terms as small numbers, so that statements compare as sorted integer lists.
class TermTable {
public:
    uint32_t id(std::string_view term)
    {
        auto found = m_ids.find(term);
        if (found != m_ids.end())
            return found->second;
        // Ids run from 0 without gaps, so they can index a vector of `size()` elements.
        const auto next = static_cast<uint32_t>(m_terms.size());
        // The key views the stored text, which a deque never moves.
        m_terms.emplace_back(term);
        m_ids.emplace(std::string_view(m_terms.back()), next);
        return next;
    }

    size_t size() const { return m_terms.size(); }

private:
    std::deque<std::string> m_terms;
    std::unordered_map<std::string_view, uint32_t> m_ids;
};

/// What classification needs of one statement, read once.
struct StatementFeatures {
    /// Sorted, distinct.
    std::vector<uint32_t> terms;
    // Parity, not a count: two negations cancel out, so "never not" counts as a plain statement.
    bool oddNegations = false;
    AntonymBits antonyms;
    std::optional<double> number;
};

StatementFeatures analyze(std::string_view text, TermTable& table)
{
    StatementFeatures features;
    std::string lowered(text.size(), ' ');
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char l = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        // Anything but ASCII letters, digits, apostrophes and hyphens becomes a space, so
        // punctuation separates words, as do the bytes of a non-ASCII letter.
        const bool keep = (l >= 'a' && l <= 'z') || isDigit(l) || l == '\'' || l == '-';
        lowered[i] = keep ? l : ' ';
    }
    const auto& antonymMap = antonymWords();
    int negations = 0;
    std::string_view rest = lowered;
    while (true) {
        size_t start = 0;
        while (start < rest.size() && isSpace(rest[start]))
            ++start;
        if (start == rest.size())
            break;
        size_t end = start;
        while (end < rest.size() && !isSpace(rest[end]))
            ++end;
        // A view into `lowered`, which ends with this function; the table stores its own copy of
        // the term.
        const std::string_view token = rest.substr(start, end - start);
        rest.remove_prefix(end);
        const bool negationWord = isNegationWord(token);
        if (negationWord || token.ends_with("n't"))
            ++negations;
        // Words of one or two characters are no terms, so "is" or "to" cannot make statements look
        // related. The antonym lookup below still sees them, which pairs such as "on" and "off"
        // need.
        if (token.size() > 2 && !negationWord)
            features.terms.push_back(table.id(token));
        if (auto found = antonymMap.find(token); found != antonymMap.end()) {
            features.antonyms.first |= found->second.first;
            features.antonyms.second |= found->second.second;
        }
    }
    std::sort(features.terms.begin(), features.terms.end());
    // A term must appear once per statement, or a repeated word would count twice towards the two
    // shared terms.
    features.terms.erase(std::unique(features.terms.begin(), features.terms.end()), features.terms.end());
    features.oddNegations = negations % 2 != 0;
    // Read from the original text, because `lowered` has lost the decimal point: "1.5" became "1
    // 5".
    features.number = firstNumber(text);
    return features;
}

/// The kind of two statements known to share at least two terms.
std::optional<ContradictionKind> kindOf(const StatementFeatures& a, const StatementFeatures& b)
{
    // The tests run in a fixed order and the first that holds names the kind. "The cache is not
    // shared" against "the cache is shared" has one negation against none and is a negation,
    // whatever else differs.
    if (a.oddNegations != b.oddNegations)
        return ContradictionKind::Negation;
    // The same bit must be set on opposite sides. "Requests increase latency" sets bit 0 of
    // `first`, "requests decrease latency" bit 0 of `second`, and they match; two statements with
    // "increase" do not.
    if ((a.antonyms.first & b.antonyms.second) || (a.antonyms.second & b.antonyms.first))
        return ContradictionKind::Antonym;
    if (a.number && b.number) {
        const double x = *a.number;
        const double y = *b.number;
        // The difference is taken relative to the larger magnitude: 100 and 80 give 0.2 and count,
        // 100 and 95 give 0.05 and do not. The floor of 1.0 prevents division by zero and keeps
        // small values such as 0 and 0.05 from counting. An infinite value makes the quotient NaN,
        // which fails the comparison.
        if (std::fabs(x - y) / std::max({std::fabs(x), std::fabs(y), 1.0}) > 0.1)
            return ContradictionKind::Numeric;
    }
    return std::nullopt;
}

// Walks both lists in step, which needs them sorted and distinct. {1, 4, 7} and {4, 7, 9} give 2.
size_t sharedTerms(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    size_t shared = 0;
    for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
        if (*i < *j)
            ++i;
        else if (*j < *i)
            ++j;
        else {
            ++shared;
            ++i;
            ++j;
        }
    }
    return shared;
}

} // namespace

std::string_view kindName(ContradictionKind kind)
{
    switch (kind) {
    case ContradictionKind::Negation: return "negation";
    case ContradictionKind::Antonym: return "antonym";
    case ContradictionKind::Numeric: return "numeric";
    }
    // Reached only by a value outside the enumerators.
    return "numeric";
}

std::optional<ContradictionKind> classifyStatements(std::string_view a, std::string_view b)
{
    TermTable table;
    const StatementFeatures fa = analyze(a, table);
    const StatementFeatures fb = analyze(b, table);
    if (sharedTerms(fa.terms, fb.terms) < 2)
        return std::nullopt;
    return kindOf(fa, fb);
}

CandidateSet contradictionCandidates(const std::vector<std::string>& contents, size_t maxStatementsPerArtifact, size_t maxPairs)
{
    CandidateSet set;
    std::vector<uint32_t> firstOf;
    for (size_t i = 0; i < contents.size(); ++i) {
        // Statements of artifact i occupy the range from firstOf[i] up to firstOf[i + 1]. Counts
        // of 3, 0 and 2 give 0, 3, 3, 5, so a text without statements is an empty range.
        firstOf.push_back(static_cast<uint32_t>(set.statements.size()));
        for (auto& statement : extractStatements(contents[i], maxStatementsPerArtifact)) {
            set.statements.push_back(std::move(statement));
            set.artifactOf.push_back(static_cast<uint32_t>(i));
        }
    }
    // The closing bound, which lets the last artifact be read like the others.
    firstOf.push_back(static_cast<uint32_t>(set.statements.size()));

    TermTable table;
    std::vector<StatementFeatures> features;
    features.reserve(set.statements.size());
    for (const auto& statement : set.statements)
        features.push_back(analyze(statement, table));
    // Statements by term, in statement order.
    std::vector<std::vector<uint32_t>> holders(table.size());
    // Statements are added in ascending order, which keeps each list sorted for the binary search
    // below.
    for (uint32_t s = 0; s < features.size(); ++s)
        for (uint32_t term : features[s].terms)
            holders[term].push_back(s);

    // Per statement of the first artifact: the later statements sharing two terms or more, counted
    // through the index; then the artifact's candidates are put in artifact-pair order.
    std::vector<uint32_t> shared(set.statements.size(), 0);
    std::vector<uint32_t> touched;
    std::vector<uint32_t> close;
    std::vector<Candidate> found;
    // The last artifact has no later partner. Writing i + 1 on the left avoids the wrap-around of
    // size() - 1 when `contents` is empty.
    for (size_t i = 0; i + 1 < contents.size() && set.candidates.size() < maxPairs; ++i) {
        // The first statement after this artifact; starting there keeps out pairs within one text
        // and pairs already seen from the other side.
        const uint32_t later = firstOf[i + 1];
        found.clear();
        for (uint32_t a = firstOf[i]; a < later; ++a) {
            touched.clear();
            close.clear();
            for (uint32_t term : features[a].terms) {
                const auto& list = holders[term];
                for (auto it = std::lower_bound(list.begin(), list.end(), later); it != list.end(); ++it) {
                    uint32_t& count = shared[*it];
                    if (count == 0)
                        touched.push_back(*it);
                    // Tested for exactly 2, so a statement enters `close` once however many terms
                    // it shares.
                    if (++count == 2)
                        close.push_back(*it);
                }
            }
            // In statement order: sorted when few, else read off the counts of every later statement.
            const size_t rest = set.statements.size() - later;
            // Both branches give the same ascending list and differ only in cost. With 80 later
            // statements, 9 close ones are sorted (72 < 80), while 10 lead to the scan.
            if (close.size() * 8 < rest) {
                std::sort(close.begin(), close.end());
            } else {
                close.clear();
                for (auto b = later; b < set.statements.size(); ++b)
                    if (shared[b] >= 2)
                        close.push_back(b);
            }
            // The counts must be zero again for the next statement. This comes after the scan,
            // which still reads them, and visits only the entries that were raised.
            for (uint32_t b : touched)
                shared[b] = 0;
            for (uint32_t b : close)
                if (auto kind = kindOf(features[a], features[b]))
                    found.push_back({a, b, *kind});
        }
        // Found by first statement, then second; the order wanted is by second artifact, then first statement.
        std::stable_sort(found.begin(), found.end(),
            [&](const Candidate& x, const Candidate& y) { return set.artifactOf[x.b] < set.artifactOf[y.b]; });
        // The cut comes after sorting, so the earliest pairs in the wanted order survive: with a
        // limit of 10, 8 held and 5 found, the first 2 are added. The loop condition keeps the
        // subtraction above zero.
        const size_t room = maxPairs - set.candidates.size();
        set.candidates.insert(set.candidates.end(), found.begin(), found.begin() + static_cast<std::ptrdiff_t>(std::min(room, found.size())));
    }
    return set;
}

} // namespace zornes::engine
