#pragma once
// UTF-8 bytes made well-formed the way a browser's TextDecoder reads them:
// each ill-formed sequence (its longest valid prefix, or one stray byte)
// becomes one U+FFFD and everything else is kept. Pure, any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace zornes::js {

struct DecodedText {
    std::string text;
    /// How many U+FFFD were put in place of ill-formed bytes.
    std::size_t replaced = 0;
};

/// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
DecodedText decodeUtf8(std::string_view bytes);

} // namespace zornes::js
