#include "core/memory/memory_terms.hpp"

#include "core/foundation/js/js_text.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace zornes::memory {

std::vector<std::string> queryKeywords(std::string_view text, std::size_t n)
{
    std::vector<std::string> order;
    std::map<std::string, int> counts;
    for (auto& token : planning::tokenize(text))
        if (counts[token]++ == 0)
            order.push_back(token);
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) { return counts[a] > counts[b]; });
    if (order.size() > n)
        order.resize(n);
    return order;
}

double cosineDense(const DenseVector& a, const DenseVector& b)
{
    if (a.empty() || a.size() != b.size())
        return 0;
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    if (na == 0 || nb == 0)
        return 0;
    return dot / (std::sqrt(na) * std::sqrt(nb));
}

double memorySimilarity(const MemoryRecord& a, const MemoryRecord& b)
{
    if (a.hasDense() && b.hasDense())
        return cosineDense(*a.semantic, *b.semantic);
    if (a.embedding && b.embedding)
        return planning::cosineSim(*a.embedding, *b.embedding);
    return 0;
}

std::vector<std::string> entityNames(const MemoryRecord& record)
{
    std::vector<std::string> names;
    if (record.entities)
        for (const auto& entity : *record.entities)
            names.push_back(js::lowerForMatching(entity.name));
    return names;
}

std::vector<std::string> distinctEntityNames(const MemoryRecord& record)
{
    std::vector<std::string> names = entityNames(record);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

int sharedNameCount(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    int shared = 0;
    for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
        if (*i < *j) {
            ++i;
        } else if (*j < *i) {
            ++j;
        } else {
            ++shared;
            ++i;
            ++j;
        }
    }
    return shared;
}

int sharedEntityCount(const MemoryRecord& a, const MemoryRecord& b)
{
    return sharedNameCount(distinctEntityNames(a), distinctEntityNames(b));
}

} // namespace zornes::memory
