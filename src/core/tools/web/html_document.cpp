#include "core/tools/web/html_document.hpp"

#include "core/foundation/thread_cpu_clock.hpp"
#include "core/tools/web/stray_markup.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace zornes::tools::web {

namespace {

/// Bytes handed to the parser at a time; the budget is looked at between pieces.
constexpr std::size_t PARSE_PIECE = 4 * 1024;

/// What the parse callbacks share, kept in the context's `_private`.
struct ParseState {
    /// Elements open in the parser, kept or flattened.
    int open = 0;
    /// Whether an element past the cap is open in the tree, and its depth in the parser.
    bool deepOpen = false;
    int deepDepth = 0;
};

ParseState& stateOf(void* context)
{
    return *static_cast<ParseState*>(static_cast<htmlParserCtxtPtr>(context)->_private);
}

// Past the cap, nesting becomes a row of siblings under the deepest element
// kept: each deeper element closes the one before it, so what an element
// holds (an anchor's text) stays in it, and the tree is at most one deeper.
// Those that hold nothing are dropped, so a page of bare nesting stays small.

/// Closes the open element past the cap; gone when it holds nothing.
void endDeepElement(void* context, const xmlChar* name)
{
    xmlNodePtr element = static_cast<htmlParserCtxtPtr>(context)->node;
    xmlSAX2EndElement(context, name);
    if (element && !element->children) {
        xmlUnlinkNode(element);
        xmlFreeNode(element);
    }
}

void startElement(void* context, const xmlChar* name, const xmlChar** attributes)
{
    ParseState& state = stateOf(context);
    const int depth = state.open++;
    if (depth >= MAX_HTML_DEPTH) {
        if (state.deepOpen)
            endDeepElement(context, name);
        state.deepOpen = true;
        state.deepDepth = depth;
    }
    xmlSAX2StartElement(context, name, attributes);
}

void endElement(void* context, const xmlChar* name)
{
    ParseState& state = stateOf(context);
    const int depth = --state.open;
    if (depth < MAX_HTML_DEPTH)
        xmlSAX2EndElement(context, name);
    else if (state.deepOpen && depth == state.deepDepth) {
        state.deepOpen = false;
        endDeepElement(context, name);
    }
}

struct ContextFree {
    void operator()(htmlParserCtxtPtr context) const
    {
        if (context->myDoc)
            xmlFreeDoc(context->myDoc);
        htmlFreeParserCtxt(context);
    }
};

} // namespace

void HtmlDocument::Free::operator()(_xmlDoc* doc) const
{
    xmlFreeDoc(doc);
}

HtmlDocument HtmlDocument::parse(std::string_view page, std::chrono::milliseconds budget)
{
    const std::string cleaned = withoutStrayMarkup(page);
    const std::string_view html = cleaned;
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    const auto deadline = core::ThreadCpuClock::now() + budget;

    htmlSAXHandler handler{};
    xmlSAX2InitHtmlDefaultSAXHandler(&handler);
    handler.startElement = startElement;
    handler.endElement = endElement;
    std::unique_ptr<htmlParserCtxt, ContextFree> context(
        htmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8));
    if (!context)
        throw std::bad_alloc();
    ParseState state;
    context->_private = &state;
    // No error is reported or kept, no network, and the page's own encoding claims are ignored (it is UTF-8 here).
    htmlCtxtUseOptions(context.get(), HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                          HTML_PARSE_COMPACT | HTML_PARSE_IGNORE_ENC);

    std::size_t offset = 0;
    do {
        if (core::ThreadCpuClock::now() > deadline) {
            xmlStopParser(context.get());
            throw HtmlParseError("the page took too long to read");
        }
        const std::size_t piece = std::min(PARSE_PIECE, html.size() - offset);
        const bool last = offset + piece == html.size();
        htmlParseChunk(context.get(), html.data() + offset, static_cast<int>(piece), last ? 1 : 0);
        offset += piece;
    } while (offset < html.size());

    HtmlDocument document(std::exchange(context->myDoc, nullptr));
    if (!document.m_doc)
        document.m_doc.reset(htmlNewDocNoDtD(nullptr, nullptr));
    return document;
}

const _xmlNode* HtmlDocument::root() const
{
    // A document starts like a node: its children and siblings are reached the same way.
    return reinterpret_cast<const xmlNode*>(m_doc.get());
}

} // namespace zornes::tools::web
