#include "core/tools/web/html_text.hpp"

#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/js/js_text.hpp"

#include "core/tools/web/html_document.hpp"

#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

namespace zornes::tools::web {

namespace {

bool isElement(const xmlNode* node)
{
    return node && node->type == XML_ELEMENT_NODE;
}

bool isTag(const xmlNode* node, const char* tag)
{
    return isElement(node) && std::strcmp(reinterpret_cast<const char*>(node->name), tag) == 0;
}

bool isRemoved(const xmlNode* node)
{
    // A template's content is never shown.
    static constexpr const char* REMOVED[] = {"script", "style", "noscript", "nav", "footer", "header",
                                              "aside",  "form",  "iframe",   "svg", "template"};
    return isElement(node) && std::any_of(std::begin(REMOVED), std::end(REMOVED),
                                          [node](const char* tag) { return isTag(node, tag); });
}

std::string attribute(const xmlNode* node, const char* name, bool* present = nullptr)
{
    xmlChar* value = isElement(node) ? xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)) : nullptr;
    if (present)
        *present = value != nullptr;
    if (!value)
        return {};
    std::string out(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return out;
}

bool hasClass(const xmlNode* node, std::string_view name)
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

/// What a walk does after visiting a node.
enum class Step { Enter, Skip, Stop };

/// Calls `visit` on `root` and every node under it in document order, through
/// the tree's links (no recursion, so no depth can exhaust the stack).
template <class Visit>
void walk(const xmlNode* root, Visit&& visit)
{
    const xmlNode* node = root;
    while (node) {
        const Step step = visit(node);
        if (step == Step::Stop)
            return;
        if (step == Step::Enter && node->children) {
            node = node->children;
            continue;
        }
        while (node != root && !node->next)
            node = node->parent;
        if (node == root)
            return;
        node = node->next;
    }
}

/// The text of the subtree, as the DOM's textContent gives it; stops after about `limit` bytes.
std::string textContent(const xmlNode* node, bool dropRemoved, std::size_t limit = std::string::npos)
{
    std::string out;
    walk(node, [&](const xmlNode* n) {
        if (dropRemoved && isRemoved(n))
            return Step::Skip;
        if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content)
            out += reinterpret_cast<const char*>(n->content);
        return out.size() > limit ? Step::Stop : Step::Enter;
    });
    return out;
}

/// How much of an anchor's text is read before it is trimmed and cut.
constexpr std::size_t ANCHOR_TEXT_READ = 64 * 1024;

/// The bytes of a run of in-line white space starting at `at` (spaces, tabs, form feeds, vertical
/// tabs, carriage returns, no-break spaces); 0 when none starts there.
std::size_t inlineSpaceAt(std::string_view text, std::size_t at)
{
    const char c = text[at];
    if (c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r')
        return 1;
    if (c == '\xc2' && at + 1 < text.size() && text[at + 1] == '\xa0')
        return 2;
    return 0;
}

/// Runs of in-line white space become one space, and none is kept at the start or end of a line, so
/// a line of only blanks is empty; at most one empty line stands between two lines of text; trimmed.
/// A plain loop: a regular expression over a long run recurses once per character.
std::string collapseWhitespace(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    int pendingBreaks = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t blank = inlineSpaceAt(text, i)) {
            pendingSpace = true;
            i += blank;
            continue;
        }
        if (text[i] == '\n') {
            pendingSpace = false;
            ++pendingBreaks;
            ++i;
            continue;
        }
        if (!out.empty()) {
            if (pendingBreaks > 0)
                out.append(static_cast<std::size_t>(std::min(pendingBreaks, 2)), '\n');
            else if (pendingSpace)
                out += ' ';
        }
        pendingSpace = false;
        pendingBreaks = 0;
        out += text[i++];
    }
    return js::jsTrim(out);
}

/// The first element for which `match` holds, outside removed subtrees.
template <class Match>
const xmlNode* findFirst(const xmlNode* root, Match match)
{
    const xmlNode* found = nullptr;
    walk(root, [&](const xmlNode* n) {
        if (isRemoved(n))
            return Step::Skip;
        if (!match(n))
            return Step::Enter;
        found = n;
        return Step::Stop;
    });
    return found;
}

} // namespace

HtmlPage extractHtml(std::string_view html)
{
    const HtmlDocument document = HtmlDocument::parse(html);
    const xmlNode* root = document.root();
    HtmlPage page;
    if (auto* title = findFirst(root, [](const xmlNode* n) { return isTag(n, "title"); }))
        page.title = js::jsTrim(textContent(title, true));
    if (auto* meta = findFirst(root, [](const xmlNode* n) {
            return isTag(n, "meta") && js::lowerForMatching(attribute(n, "name")) == "description";
        }))
        page.metaDescription = js::jsTrim(attribute(meta, "content"));
    if (auto* og = findFirst(root, [](const xmlNode* n) {
            return isTag(n, "meta") && attribute(n, "property") == "og:title";
        }))
        page.ogTitle = js::jsTrim(attribute(og, "content"));
    if (auto* canonical = findFirst(root, [](const xmlNode* n) {
            return isTag(n, "link") && js::lowerForMatching(js::jsTrim(attribute(n, "rel"))) == "canonical";
        }))
        page.canonicalUrl = js::jsTrim(attribute(canonical, "href"));

    // The first main, else the first article, when it holds a fair share of the body's text: a small
    // one is a card or a row of buttons beside the real content, so the body is read instead.
    const xmlNode* body = findFirst(root, [](const xmlNode* n) { return isTag(n, "body"); });
    const std::string whole = collapseWhitespace(textContent(body ? body : root, true));
    page.text = whole;
    page.textBlock = body ? "body" : "document";
    for (const char* tag : {"main", "article"}) {
        const xmlNode* block = findFirst(root, [tag](const xmlNode* n) { return isTag(n, tag); });
        if (!block)
            continue;
        std::string text = collapseWhitespace(textContent(block, true));
        if (static_cast<double>(text.size()) >= MIN_BLOCK_SHARE * static_cast<double>(whole.size())) {
            page.text = std::move(text);
            page.textBlock = tag;
        } else {
            const auto percent = whole.empty() ? 0 : text.size() * 100 / whole.size();
            page.textBlock += std::string(" (the ") + tag + " element held " + std::to_string(percent) + "% of the text)";
        }
        break;
    }

    // The first 200 anchors with an href, then those worth following.
    size_t anchors = 0;
    walk(root, [&](const xmlNode* n) {
        if (anchors >= PAGE_LINK_LIMIT)
            return Step::Stop;
        if (isRemoved(n))
            return Step::Skip;
        if (!isTag(n, "a"))
            return Step::Enter;
        bool present = false;
        std::string href = attribute(n, "href", &present);
        if (!present)
            return Step::Enter;
        ++anchors;
        if (!href.empty() && href.front() != '#' && js::lowerForMatching(href.substr(0, 11)) != "javascript:")
            page.links.push_back(
                {href, js::jsSlice(js::jsTrim(textContent(n, true, ANCHOR_TEXT_READ)), 0, ANCHOR_TEXT_LIMIT)});
        return Step::Enter;
    });
    return page;
}

std::vector<ResultAnchor> resultAnchors(std::string_view html)
{
    const HtmlDocument document = HtmlDocument::parse(html);
    // Ancestors are few: the tree is no deeper than the parser's cap.
    auto closest = [](const xmlNode* node, auto predicate) -> const xmlNode* {
        for (const xmlNode* up = node; up; up = up->parent)
            if (isElement(up) && predicate(up))
                return up;
        return nullptr;
    };
    auto isContainer = [](const xmlNode* e) {
        return hasClass(e, "result") || hasClass(e, "web-result") || hasClass(e, "results_links");
    };
    // Each container's snippet is looked up once, however many anchors it holds.
    std::map<const xmlNode*, std::string> snippets;
    auto snippetOf = [&](const xmlNode* container) -> const std::string& {
        auto [entry, added] = snippets.try_emplace(container);
        if (!added)
            return entry->second;
        walk(container, [&](const xmlNode* e) {
            if (e == container || !isElement(e) || !hasClass(e, "result__snippet"))
                return Step::Enter;
            entry->second = js::jsTrim(textContent(e, false));
            return Step::Stop;
        });
        return entry->second;
    };
    std::vector<ResultAnchor> out;
    walk(document.root(), [&](const xmlNode* n) {
        if (!isTag(n, "a"))
            return Step::Enter;
        const bool matches = hasClass(n, "result__a") || hasClass(n, "result__url") ||
                             closest(n->parent, [](const xmlNode* up) { return hasClass(up, "result__title"); }) ||
                             closest(n->parent, [](const xmlNode* up) { return hasClass(up, "web-result"); });
        if (!matches)
            return Step::Enter;
        ResultAnchor anchor{attribute(n, "href"), js::jsTrim(textContent(n, false)), {}};
        if (const xmlNode* container = closest(n, isContainer))
            anchor.snippet = snippetOf(container);
        out.push_back(std::move(anchor));
        return Step::Enter;
    });
    return out;
}

} // namespace zornes::tools::web
