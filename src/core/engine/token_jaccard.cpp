/*
 * Scores how alike two texts are by the words they share. A byte scan cuts each text into a set of
 * distinct words, and the score is the shared words over all distinct words of both. The
 * single-pair function probes one set with the other, while the batch function keeps sorted word
 * lists and walks them in step.
 */
#include "core/engine/token_jaccard.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>

namespace zornes::engine {

namespace {

// Bytes outside the kept ranges end a word, including those of non-ASCII letters. "We can't use
// it" gives {can, use}: "we", "t" and "it" are too short.
std::set<std::string> wordSet(std::string_view text)
{
    std::set<std::string> words;
    std::string word;
    auto flush = [&] {
        if (word.size() >= 3)
            words.insert(word);
        word.clear();
    };
    for (unsigned char c : text) {
        char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
        bool kept = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '_';
        if (kept)
            word.push_back(lower);
        else
            flush();
    }
    // The last word has no separator after it, so it is stored here.
    flush();
    return words;
}

// Shared words are counted in both sizes, so they are subtracted once: 2 common of 3 and 4 gives 2
// / 5 = 0.4. Callers return early on an empty set, which keeps 0 / 0 out.
double jaccard(size_t common, size_t a, size_t b)
{
    return static_cast<double>(common) / static_cast<double>(a + b - common);
}

} // namespace

std::vector<double> tokenJaccardOfPairs(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    // Sorted word lists, one per distinct text: statements recur across many pairs.
    std::unordered_map<std::string_view, std::vector<std::string>> words;
    // The keys are views into the strings of `pairs`, which outlive the map. Growing an
    // unordered_map leaves references to its values valid, so `wa` survives the lookup that
    // creates `wb`.
    auto wordsOf = [&](const std::string& text) -> const std::vector<std::string>& {
        auto [it, added] = words.try_emplace(text);
        if (added) {
            auto set = wordSet(text);
            it->second.assign(std::make_move_iterator(set.begin()), std::make_move_iterator(set.end()));
        }
        return it->second;
    };
    std::vector<double> scores;
    scores.reserve(pairs.size());
    for (const auto& [a, b] : pairs) {
        const auto& wa = wordsOf(a);
        const auto& wb = wordsOf(b);
        if (wa.empty() || wb.empty()) {
            scores.push_back(0);
            continue;
        }
        size_t common = 0;
        // Both lists are sorted and free of duplicates, so the smaller word moves on alone, and
        // equal words count once and move both sides.
        for (auto i = wa.begin(), j = wb.begin(); i != wa.end() && j != wb.end();) {
            const int order = i->compare(*j);
            common += order == 0;
            i += order <= 0;
            j += order >= 0;
        }
        scores.push_back(jaccard(common, wa.size(), wb.size()));
    }
    return scores;
}

double tokenJaccard(std::string_view a, std::string_view b)
{
    const auto wa = wordSet(a);
    const auto wb = wordSet(b);
    if (wa.empty() || wb.empty())
        return 0;
    size_t common = 0;
    for (const auto& w : wa)
        common += wb.count(w);
    return jaccard(common, wa.size(), wb.size());
}

} // namespace zornes::engine
