#pragma once
// A parsed HTML page, read with libxml2's HTML parser under limits fit for
// hostile pages: no parse errors are kept, elements nested deeper than
// MAX_HTML_DEPTH are not nested further (they follow one another as siblings
// under the deepest element kept, each with what it holds; empty ones are
// dropped), and a parse that
// runs past its time budget (the parsing thread's CPU time) is abandoned. Element and
// attribute names come out lower-cased. The tree is walked through the
// nodes' parent, child and sibling links, never by recursion. Pure and
// blocking: call it from a worker thread. Stray markup the parser would keep
// as text is taken out of the source first (withoutStrayMarkup).

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string_view>

struct _xmlDoc;
struct _xmlNode;

namespace zornes::tools::web {

/// Elements deeper than this become siblings under their ancestor at this depth.
inline constexpr int MAX_HTML_DEPTH = 200;
/// How much CPU time one page may take to parse.
inline constexpr std::chrono::milliseconds HTML_PARSE_BUDGET{3'000};

/// A parse given up (over its time budget); the message says so.
class HtmlParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HtmlDocument {
public:
    /// Parses `html` (UTF-8; encoding declarations in the page are ignored). Throws HtmlParseError.
    static HtmlDocument parse(std::string_view html, std::chrono::milliseconds budget = HTML_PARSE_BUDGET);

    /// The document node; its children are the top-level nodes.
    const _xmlNode* root() const;

private:
    struct Free {
        void operator()(_xmlDoc* doc) const;
    };
    explicit HtmlDocument(_xmlDoc* doc) : m_doc(doc) {}

    std::unique_ptr<_xmlDoc, Free> m_doc;
};

} // namespace zornes::tools::web
