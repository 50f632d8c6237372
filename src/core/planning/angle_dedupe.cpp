/*
 * Replaces variant angles that nearly repeat an earlier one with spare catalogue angles, judged by
 * the cosine between signature vectors. A caller takes the texts from dedupeSignatures, gets one
 * vector per text (lexicalSignatureVectors is one source) and hands them to dedupeWithVectors with
 * the same angles and n. Position is the only link between the steps: entry i belongs to angle i
 * and entry angles.size() + s to spare s, so reordering either list would compare the wrong pairs.
 */
#include "core/planning/angle_dedupe.hpp"

#include "core/planning/lexical_similarity.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace zornes::planning {

double cosineDense(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size()) {
        return 0;
    }
    double dot = 0;
    double normA = 0;
    double normB = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
    }
    for (double x : a) {
        normA += x * x;
    }
    for (double x : b) {
        normB += x * x;
    }
    // The zero test comes before the division, which would otherwise give NaN. For {3, 4} and {4,
    // 3} the result is 24 / (5 * 5) = 0.96, a near duplicate under the 0.93 limit.
    return normA == 0 || normB == 0 ? 0 : dot / (std::sqrt(normA) * std::sqrt(normB));
}

SignatureVectors lexicalSignatureVectors(const std::vector<std::string>& texts)
{
    std::vector<SparseVector> sparse;
    std::map<std::string, size_t> vocabulary;
    for (const std::string& text : texts) {
        sparse.push_back(embed(text));
        for (const auto& [token, weight] : sparse.back()) {
            // A token seen before keeps its first index, since emplace leaves an existing key
            // alone; new tokens get 0, 1, 2 and so on.
            vocabulary.emplace(token, vocabulary.size());
        }
    }
    SignatureVectors vectors;
    // A second pass is needed because the dense length is known only once every text has been
    // read; vectors of unequal length would compare as 0.
    for (const SparseVector& terms : sparse) {
        if (terms.empty()) {
            vectors.emplace_back(std::nullopt);
            continue;
        }
        std::vector<double> dense(vocabulary.size(), 0.0);
        for (const auto& [token, weight] : terms) {
            dense[vocabulary.at(token)] = weight;
        }
        vectors.emplace_back(std::move(dense));
    }
    return vectors;
}

std::vector<std::string> dedupeSignatures(const std::vector<VariantAngle>& angles, int n)
{
    std::vector<std::string> texts;
    for (const VariantAngle& angle : angles) {
        texts.push_back(angleSignature(angle));
    }
    for (const VariantAngle& spare : spareVariantAngles(n)) {
        texts.push_back(angleSignature(spare));
    }
    return texts;
}

std::vector<VariantAngle> dedupeWithVectors(std::vector<VariantAngle> angles, int n, const SignatureVectors& vectors)
{
    if (n < kMinAnglesForSemanticPass || angles.size() < static_cast<size_t>(kMinAnglesForSemanticPass)) {
        return angles;
    }
    auto vectorAt = [&](size_t index) -> const std::optional<std::vector<double>>& {
        static const std::optional<std::vector<double>> none;
        return index < vectors.size() ? vectors[index] : none;
    };
    std::vector<VariantAngle> spares = spareVariantAngles(n);
    std::vector<const std::vector<double>*> accepted;
    auto bestCosine = [&](const std::vector<double>& vector) {
        // With nothing accepted yet the result stays minus infinity, so the first angle that has a
        // vector is accepted.
        double best = -std::numeric_limits<double>::infinity();
        for (const std::vector<double>* other : accepted) {
            best = std::max(best, cosineDense(vector, *other));
        }
        return best;
    };
    const int maxSwaps = n / 2;
    int swaps = 0;
    size_t cursor = 0;
    for (size_t i = 0; i < angles.size(); ++i) {
        const auto& vector = vectorAt(i);
        if (!vector) {
            continue;
        }
        if (bestCosine(*vector) < kNearDuplicateCosine || swaps >= maxSwaps) {
            accepted.push_back(&*vector);
            continue;
        }
        bool swapped = false;
        while (cursor < spares.size()) {
            // The cursor moves on even when the spare is rejected. The accepted list only grows,
            // so a spare that was too close once would be too close again.
            size_t spare = cursor++;
            const auto& spareVector = vectorAt(angles.size() + spare);
            if (spareVector && bestCosine(*spareVector) < kNearDuplicateCosine) {
                angles[i] = spares[spare];
                // The label carries the angle's own place in the list, not the spare's: a swap at
                // i = 2 is named "Variant 3".
                angles[i].angle = "Variant " + std::to_string(i + 1) + " — " + spares[spare].mechanic;
                accepted.push_back(&*spareVector);
                ++swaps;
                swapped = true;
                break;
            }
        }
        if (!swapped) {
            accepted.push_back(&*vector);
        }
    }
    return angles;
}

} // namespace zornes::planning
