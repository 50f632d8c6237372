#include "core/planning/lexical_similarity.hpp"

#include "core/foundation/js/js_regex.hpp"
#include "core/planning/text_rules.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace zornes::planning {

namespace {

const std::set<std::string, std::less<>>& stopWords()
{
    static const std::set<std::string, std::less<>> words = {
        "a", "an", "the", "is", "are", "was", "were", "be", "been", "being", "i", "you", "we", "he", "she",
        "it", "they", "them", "their", "this", "that", "these", "those", "and", "or", "but", "so", "if", "as",
        "of", "in", "on", "to", "at", "by", "for", "with", "about", "into", "from", "do", "does", "did", "has",
        "have", "had", "will", "would", "should", "can", "could", "may", "might", "must", "shall", "not", "no",
        "yes", "just", "also", "than", "then", "because", "while", "when", "where", "how", "why", "what", "who",
        "whom", "which", "there", "here",
    };
    return words;
}

} // namespace

std::vector<std::string> tokenize(std::string_view text)
{
    static const js::JsRegex other = js::JsRegex::compile("[^a-z0-9_\\-:./\\s]", "g").value();
    static const js::JsRegex words = js::JsRegex::compile("\\S+", "g").value();
    std::vector<std::string> tokens;
    for (const js::JsMatch& match : words.matchAll(other.replace(lowerForMatching(text), " "))) {
        if (match.text.size() >= 2 && !stopWords().contains(match.text)) {
            tokens.push_back(match.text);
        }
    }
    return tokens;
}

SparseVector embed(std::string_view text)
{
    SparseVector vector;
    for (const std::string& token : tokenize(text)) {
        vector[token] += 1;
    }
    double squares = 0;
    for (const auto& [token, count] : vector) {
        squares += count * count;
    }
    for (auto& [token, weight] : vector) {
        weight /= std::sqrt(squares);
    }
    return vector;
}

double cosineSim(const SparseVector& a, const SparseVector& b)
{
    const SparseVector& small = a.size() <= b.size() ? a : b;
    const SparseVector& large = a.size() <= b.size() ? b : a;
    double sum = 0;
    for (const auto& [token, weight] : small) {
        if (auto it = large.find(token); it != large.end()) {
            sum += weight * it->second;
        }
    }
    return std::clamp(sum, 0.0, 1.0);
}

std::vector<std::string> queryKeywords(std::string_view text, size_t n)
{
    std::vector<std::pair<std::string, int>> counts;  // in order of first occurrence
    std::map<std::string, size_t, std::less<>> index;
    for (std::string& token : tokenize(text)) {
        auto [it, added] = index.emplace(token, counts.size());
        if (added)
            counts.emplace_back(std::move(token), 0);
        ++counts[it->second].second;
    }
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> keywords;
    for (size_t i = 0; i < counts.size() && i < n; ++i)
        keywords.push_back(std::move(counts[i].first));
    return keywords;
}

} // namespace zornes::planning
