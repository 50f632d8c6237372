#pragma once
// What web reading takes from an HTML page, parsed with a real HTML parser
// (libxml2): the readable text (main, else article, else body; a main or
// article holding little of the body's text is passed over) with scripts,
// styles, navigation, forms, frames and drawings removed and entities
// decoded, the title and meta data, and the page's links. The output is plain
// text only; no markup survives. Also the anchors of a search results page.
// Parsing is bounded as HtmlDocument says (depth, time); the walks loop over
// the tree's links. Pure and blocking: run it off the core thread.

#include <string>
#include <string_view>
#include <vector>

namespace zornes::tools::web {

struct PageLink {
    /// As written in the page.
    std::string href;
    /// Trimmed, at most 120 characters.
    std::string anchorText;
};

struct HtmlPage {
    std::string title;
    std::string metaDescription;
    std::string ogTitle;
    /// The declared canonical link, as written.
    std::string canonicalUrl;
    std::string text;
    /// Where the text was read: "main", "article", "body" or "document"; when a main or article
    /// element was passed over for holding too little, the body with the share it held.
    std::string textBlock;
    std::vector<PageLink> links;
};

/// The share of the body's text a main or article element must hold to be read alone.
inline constexpr double MIN_BLOCK_SHARE = 0.25;

/// Links read of a page, before empty, "#" and "javascript:" hrefs are dropped.
inline constexpr size_t PAGE_LINK_LIMIT = 200;
inline constexpr int64_t ANCHOR_TEXT_LIMIT = 120;

/// Throws HtmlParseError when the page takes too long to parse.
HtmlPage extractHtml(std::string_view html);

/// One anchor of a search results page, in document order.
struct ResultAnchor {
    std::string href;
    /// The anchor's trimmed text.
    std::string text;
    /// The trimmed text of the result's snippet element, else empty.
    std::string snippet;
};

/// The anchors matching "a.result__a, a.result__url, .result__title a, .web-result a".
/// Throws HtmlParseError as extractHtml does.
std::vector<ResultAnchor> resultAnchors(std::string_view html);

} // namespace zornes::tools::web
