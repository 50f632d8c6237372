#pragma once
// The signature of a prompt that tells similar runs apart: its distinct
// lower-case words of at least four letters or digits, stop words left out,
// the first fourteen in order; and the Jaccard similarity of two signatures.
// Pure; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace zornes::library {

inline constexpr size_t SIGNATURE_WORDS = 14;
inline constexpr size_t SIGNATURE_MIN_WORD_LENGTH = 4;

std::vector<std::string> promptSignature(std::string_view prompt);

/// Shared words ÷ (words of a + words of b − shared words); 0 when either is empty.
double signatureSimilarity(const std::vector<std::string>& a, const std::vector<std::string>& b);

} // namespace zornes::library
