/*
 * Tests a new chunk for repetition by bringing it and the earlier chunks into the same normalized
 * form. Earlier chunks are then taken in turn, first for containment of the whole text, then for
 * word overlap, and the first hit settles the answer. Nothing is kept between calls.
 */
#include "core/chunked/chunk_novelty.hpp"

#include <cctype>
#include <set>

namespace zornes::chunked {

namespace {

/// The text lower-cased with every run of white space made one space, trimmed.
std::string normalized(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool space = false;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::set<std::string> wordsOf(std::string_view text)
{
    std::set<std::string> words;
    std::string word;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) {
            word += c;
        } else if (!word.empty()) {
            words.insert(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // starts.
            word.clear();
        }
    }
    if (!word.empty())
        words.insert(std::move(word));
    return words;
}

double overlap(const std::set<std::string>& a, const std::set<std::string>& b)
{
    if (a.empty() && b.empty())
        return 1;
    std::size_t shared = 0;
    for (const auto& word : a)
        shared += b.count(word);
    // Shared words over the union: sets of 9 and 10 words with 9 in common give 9 / (9 + 10 - 9) =
    // 0.9, just enough for a repeat.
    return static_cast<double>(shared) / static_cast<double>(a.size() + b.size() - shared);
}

} // namespace

bool addsNothingNew(std::string_view body, const std::vector<std::string>& earlier)
{
    const std::string text = normalized(body);
    if (text.empty())
        return true;
    const std::set<std::string> words = wordsOf(text);
    for (const auto& chunk : earlier) {
        const std::string before = normalized(chunk);
        if (before.find(text) != std::string::npos || overlap(words, wordsOf(before)) >= REPEAT_WORD_OVERLAP)
            return true;
    }
    return false;
}

} // namespace zornes::chunked
