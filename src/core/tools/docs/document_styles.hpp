#pragma once
// The look of the HTML and PDF documents. A model chooses these values and
// they are written into the document's style sheet, so each is kept only when
// it is a plain CSS value of its kind (a colour, a font list, a number); any
// other value, one that could close the style block or add rules included,
// falls back to its default. Pure; any thread.

#include "core/foundation/json.hpp"

#include <string>

namespace zornes::tools {

struct DocumentMargins {
    double top = 40;
    double right = 40;
    double bottom = 40;
    double left = 40;
};

struct DocumentStyles {
    std::string fontFamily = "'Inter', sans-serif";
    /// Pixels.
    double fontSize = 16;
    double lineHeight = 1.6;
    std::string primaryColor = "#1a1a1a";
    std::string backgroundColor = "#ffffff";
    /// Pixels.
    DocumentMargins margins;
};

/// The styles of a tool call; missing, null or unsafe fields keep their defaults.
DocumentStyles parseStyles(const Json& styles);

} // namespace zornes::tools
