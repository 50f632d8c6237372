/*
 * Reduces a prompt to a short list of telling words and scores how far two such lists overlap. The
 * score counts shared words by walking one list, so it relies on the words being distinct, which
 * `promptSignature` ensures.
 */
#include "core/library/prompt_signature.hpp"

#include <algorithm>
#include <set>

namespace zornes::library {

namespace {

// Entries must be lower case, since words are folded before the lookup. Those under four letters
// are already turned away by the length check.
const std::set<std::string, std::less<>> STOP_WORDS = {
    "the", "and", "for", "with", "that", "this", "from", "into", "about", "them", "then", "than", "each", "make",
    "made", "making", "give", "gives", "want", "need", "needs", "please", "using", "use", "used", "have", "has",
    "had", "will", "would", "should", "could", "can", "may", "might", "must", "been", "were", "was", "are", "is",
    "be", "to", "of", "in", "on", "at", "by", "as", "it", "its", "a", "an", "or", "not", "but", "if", "so", "do",
    "does", "did", "generate", "create", "write", "build", "produce", "variations", "variants", "version",
    "versions", "best", "final", "strongest", "one", "all", "every"};

bool isWordCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::vector<std::string> promptSignature(std::string_view prompt)
{
    std::vector<std::string> words;
    std::string word;
    // Closes the current word, keeping it if it passes the checks, and clears it either way so the
    // next starts empty.
    auto finish = [&] {
        if (word.size() >= SIGNATURE_MIN_WORD_LENGTH && !STOP_WORDS.contains(word) &&
            std::find(words.begin(), words.end(), word) == words.end())
            words.push_back(word);
        word.clear();
    };
    for (char c : prompt) {
        if (words.size() >= SIGNATURE_WORDS)
            break;
        // Every byte that is not an ASCII letter or digit splits, so letters outside a–z split as well.
        char lower = lowerAscii(c);
        if (isWordCharacter(lower))
            word += lower;
        else
            finish();
    }
    // A prompt that ends inside a word has no separator to close it, so the last word is taken
    // here.
    if (words.size() < SIGNATURE_WORDS)
        finish();
    return words;
}

double signatureSimilarity(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    if (a.empty() || b.empty())
        return 0;
    size_t shared = 0;
    for (const std::string& word : a)
        if (std::find(b.begin(), b.end(), word) != b.end())
            ++shared;
    // Lists of 3 and 4 words sharing 2 give 2 ÷ (3 + 4 − 2) = 0.4; identical lists give 1.
    return static_cast<double>(shared) / static_cast<double>(a.size() + b.size() - shared);
}

} // namespace zornes::library
