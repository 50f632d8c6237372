#include "core/engine/token_jaccard.hpp"

#include <set>
#include <string>

namespace zornes::engine {

namespace {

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
    flush();
    return words;
}

} // namespace

double tokenJaccard(std::string_view a, std::string_view b)
{
    const auto wa = wordSet(a);
    const auto wb = wordSet(b);
    if (wa.empty() || wb.empty())
        return 0;
    size_t common = 0;
    for (const auto& w : wa)
        common += wb.count(w);
    return static_cast<double>(common) / static_cast<double>(wa.size() + wb.size() - common);
}

} // namespace zornes::engine
