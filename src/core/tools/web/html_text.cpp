#include "core/tools/web/html_text.hpp"

#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/js/js_text.hpp"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <regex>

namespace zornes::tools::web {

namespace {

struct GumboDeleter {
    void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};
using ParsedHtml = std::unique_ptr<GumboOutput, GumboDeleter>;

ParsedHtml parse(std::string_view html)
{
    return ParsedHtml(gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
}

bool isElement(const GumboNode* node)
{
    return node && (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE);
}

const GumboVector* childrenOf(const GumboNode* node)
{
    if (node->type == GUMBO_NODE_DOCUMENT)
        return &node->v.document.children;
    if (isElement(node))
        return &node->v.element.children;
    return nullptr;
}

bool isRemoved(const GumboNode* node)
{
    if (!isElement(node))
        return false;
    switch (node->v.element.tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_SVG:
        return true;
    default:
        return false;
    }
}

std::string attribute(const GumboNode* node, const char* name, bool* present = nullptr)
{
    const GumboAttribute* found = isElement(node) ? gumbo_get_attribute(&node->v.element.attributes, name) : nullptr;
    if (present)
        *present = found != nullptr;
    return found ? std::string(found->value) : std::string();
}

bool hasClass(const GumboNode* node, std::string_view name)
{
    const std::string classes = attribute(node, "class");
    size_t start = 0;
    while (start < classes.size()) {
        while (start < classes.size() && std::isspace(static_cast<unsigned char>(classes[start])))
            ++start;
        size_t end = start;
        while (end < classes.size() && !std::isspace(static_cast<unsigned char>(classes[end])))
            ++end;
        if (end > start && std::string_view(classes).substr(start, end - start) == name)
            return true;
        start = end;
    }
    return false;
}

bool isTag(const GumboNode* node, GumboTag tag)
{
    return isElement(node) && node->v.element.tag == tag;
}

/// Calls `visit` on every node in document order; a true `skip(node)` leaves out its subtree.
template <class Visit, class Skip>
void walk(const GumboNode* node, Visit& visit, Skip& skip)
{
    if (skip(node))
        return;
    if (!visit(node))
        return;
    if (const GumboVector* children = childrenOf(node))
        for (unsigned i = 0; i < children->length; ++i)
            walk(static_cast<const GumboNode*>(children->data[i]), visit, skip);
}

/// The concatenated text of the subtree, as the DOM's textContent gives it.
std::string textContent(const GumboNode* node, bool dropRemoved)
{
    std::string out;
    auto visit = [&](const GumboNode* n) {
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA)
            out += n->v.text.text;
        return true;
    };
    auto skip = [&](const GumboNode* n) { return dropRemoved && isRemoved(n); };
    walk(node, visit, skip);
    return out;
}

/// Runs of spaces, tabs, form feeds and vertical tabs become one space; three or more line breaks two.
std::string collapseWhitespace(const std::string& text)
{
    static const std::regex spaces("[ \\t\\f\\v]+");
    static const std::regex breaks("\\n{3,}");
    return js::jsTrim(std::regex_replace(std::regex_replace(text, spaces, " "), breaks, "\n\n"));
}

/// The first element for which `match` holds, outside removed subtrees.
template <class Match>
const GumboNode* findFirst(const GumboNode* root, Match match)
{
    const GumboNode* found = nullptr;
    auto visit = [&](const GumboNode* n) {
        if (!found && match(n))
            found = n;
        return !found;
    };
    auto skip = [](const GumboNode* n) { return isRemoved(n); };
    walk(root, visit, skip);
    return found;
}

} // namespace

HtmlPage extractHtml(std::string_view html)
{
    ParsedHtml parsed = parse(html);
    const GumboNode* root = parsed->document;
    HtmlPage page;
    if (auto* title = findFirst(root, [](const GumboNode* n) { return isTag(n, GUMBO_TAG_TITLE); }))
        page.title = js::jsTrim(textContent(title, true));
    if (auto* meta = findFirst(root, [](const GumboNode* n) {
            return isTag(n, GUMBO_TAG_META) && js::lowerForMatching(attribute(n, "name")) == "description";
        }))
        page.metaDescription = js::jsTrim(attribute(meta, "content"));
    if (auto* og = findFirst(root, [](const GumboNode* n) {
            return isTag(n, GUMBO_TAG_META) && attribute(n, "property") == "og:title";
        }))
        page.ogTitle = js::jsTrim(attribute(og, "content"));
    if (auto* canonical = findFirst(root, [](const GumboNode* n) {
            return isTag(n, GUMBO_TAG_LINK) && js::lowerForMatching(js::jsTrim(attribute(n, "rel"))) == "canonical";
        }))
        page.canonicalUrl = js::jsTrim(attribute(canonical, "href"));

    const GumboNode* body = findFirst(root, [](const GumboNode* n) { return isTag(n, GUMBO_TAG_MAIN); });
    if (!body)
        body = findFirst(root, [](const GumboNode* n) { return isTag(n, GUMBO_TAG_ARTICLE); });
    if (!body)
        body = findFirst(root, [](const GumboNode* n) { return isTag(n, GUMBO_TAG_BODY); });
    page.text = collapseWhitespace(textContent(body ? body : root, true));

    // The first 200 anchors with an href, then those worth following.
    size_t anchors = 0;
    auto visit = [&](const GumboNode* n) {
        bool present = false;
        if (anchors >= PAGE_LINK_LIMIT)
            return false;
        if (!isTag(n, GUMBO_TAG_A))
            return true;
        std::string href = attribute(n, "href", &present);
        if (!present)
            return true;
        ++anchors;
        if (!href.empty() && href.front() != '#' && js::lowerForMatching(href.substr(0, 11)) != "javascript:")
            page.links.push_back({href, js::jsSlice(js::jsTrim(textContent(n, true)), 0, ANCHOR_TEXT_LIMIT)});
        return true;
    };
    auto skip = [](const GumboNode* n) { return isRemoved(n); };
    walk(root, visit, skip);
    return page;
}

std::vector<ResultAnchor> resultAnchors(std::string_view html)
{
    ParsedHtml parsed = parse(html);
    auto hasAncestor = [](const GumboNode* node, auto predicate) {
        for (const GumboNode* up = node->parent; up; up = up->parent)
            if (isElement(up) && predicate(up))
                return up;
        return static_cast<const GumboNode*>(nullptr);
    };
    std::vector<ResultAnchor> out;
    auto visit = [&](const GumboNode* n) {
        if (!isTag(n, GUMBO_TAG_A))
            return true;
        const bool matches = hasClass(n, "result__a") || hasClass(n, "result__url") ||
                             hasAncestor(n, [](const GumboNode* up) { return hasClass(up, "result__title"); }) ||
                             hasAncestor(n, [](const GumboNode* up) { return hasClass(up, "web-result"); });
        if (!matches)
            return true;
        ResultAnchor anchor{attribute(n, "href"), js::jsTrim(textContent(n, false)), {}};
        auto isContainer = [](const GumboNode* e) {
            return hasClass(e, "result") || hasClass(e, "web-result") || hasClass(e, "results_links");
        };
        const GumboNode* container = isContainer(n) ? n : hasAncestor(n, isContainer);
        if (container) {
            const GumboNode* snippet = nullptr;
            auto find = [&](const GumboNode* e) {
                if (!snippet && e != container && isElement(e) && hasClass(e, "result__snippet"))
                    snippet = e;
                return !snippet;
            };
            auto none = [](const GumboNode*) { return false; };
            walk(container, find, none);
            if (snippet)
                anchor.snippet = js::jsTrim(textContent(snippet, false));
        }
        out.push_back(std::move(anchor));
        return true;
    };
    auto none = [](const GumboNode*) { return false; };
    walk(parsed->document, visit, none);
    return out;
}

} // namespace zornes::tools::web
