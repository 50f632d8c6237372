// HTML reduced to text (hostile markup included) and the results page reader.
#include "core/tools/web/html_document.hpp"
#include "core/tools/web/html_text.hpp"
#include "core/tools/web/serp_provider.hpp"

#include <gtest/gtest.h>

namespace zornes::tools::web {
namespace {

TEST(HtmlText, ScriptsFramesAndEntitiesBecomePlainTextOnly)
{
    HtmlPage page = extractHtml(
        "<html><head><title> Tom &amp; Jerry &lt;3 </title><meta name=\"Description\" content=\" About &quot;us&quot; \">"
        "<meta property=\"og:title\" content=\"OG\"><link rel=\"canonical\" href=\" /c \"><script>var x = 1;</script>"
        "</head><body><header>Site header</header><nav><a href=\"/nav\">Nav</a></nav>"
        "<p>outside main</p><main><p>Fish &amp; chips &copy; 2026\t\t &lt;b&gt;bold&lt;/b&gt;</p>\n\n\n\n"
        "<script>document.write('<img src=x onerror=alert(1)>')</script><style>p{}</style><noscript>ns</noscript>"
        "<iframe src=\"/x\">frame</iframe><svg><title>svg title</title><text>drawn</text></svg><aside>aside</aside>"
        "<form><input value=\"typed\"><label>Form words</label></form><!-- a comment -->"
        "<p>After <a href=\"javascript:alert(1)\">run</a> <a href=\"#top\">top</a> <a href=\"\">empty</a>"
        "<a href=\"/beta\">  Beta   page </a></p></main><footer>foot</footer></body></html>");
    EXPECT_EQ(page.title, "Tom & Jerry <3");
    EXPECT_EQ(page.metaDescription, "About \"us\"");
    EXPECT_EQ(page.ogTitle, "OG");
    EXPECT_EQ(page.canonicalUrl, "/c");
    EXPECT_EQ(page.text, "Fish & chips \u00a9 2026 <b>bold</b>\n\nAfter run top empty Beta page");
    for (const char* gone : {"alert", "onerror", "frame", "drawn", "svg title", "Form words", "Nav", "outside main",
                             "comment", "aside", "foot", "Site header", "ns"})
        EXPECT_EQ(page.text.find(gone), std::string::npos) << gone;
    ASSERT_EQ(page.links.size(), 1u);
    EXPECT_EQ(page.links[0].href, "/beta");
    EXPECT_EQ(page.links[0].anchorText, "Beta   page");
}

TEST(HtmlText, NoMarkupReachesTheText)
{
    struct Case {
        const char* name;
        std::string html;
        std::string text;
    };
    const Case cases[] = {
        {"tags in a comment", "<p>a</p><!-- <b>in comment</b> <p>x</p> --><p>b</p>", "ab"},
        {"short comments", "<p>a</p><!--><p>b</p><!---><p>c</p>", "abc"},
        {"a bogus comment", "<p>a</p><! bogus <i>x</i> ><p>b</p>", "ax >b"},
        {"a doctype in the body", "<p>a</p><!DOCTYPE html><p>b</p>", "ab"},
        {"a CDATA section", "<p>a<![CDATA[ <b>cd</b> ]]>b</p>", "ab"},
        {"a processing instruction", "<p>a<?xml version=\"1.0\"?>b</p>", "ab"},
        {"end tags naming nothing", "<p>a</ p>b</3>c</>d</p>", "abcd"},
        {"a template", "<p>a</p><template><p>tpl <b>x</b></p></template><p>b</p>", "ab"},
        {"markup in a script", "<p>a</p><script>var s = '<!x></div><p>in script</p>'; if (a<b) {}</script><p>b</p>", "ab"},
        {"an element named like a script", "<p>a</p><script-note>note <!x></script-note><p>b</p>", "anote b"},
        {"markup in a style", "<p>a</p><style>p > b::after { content: '<i>' }</style><p>b</p>", "ab"},
        {"markup in noscript", "<p>a</p><noscript><img src=x><p>enable</p></noscript><p>b</p>", "ab"},
        {"a quoted '>' in a tag", "<p>a <img alt=\"x > y\" src=1> b</p>", "a b"},
        {"a tag left open at the end", "<p>a <b class=\"x\" id=y", "a"},
        {"a '<' that starts nothing", "<p>a < b and <3</p>", "a < b and <3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = extractHtml("<html><body>" + c.html + "</body></html>").text;
        EXPECT_EQ(text, c.text);
    }
}

TEST(HtmlText, TextComesFromMainThenArticleThenBody)
{
    EXPECT_EQ(extractHtml("<body><article>in article</article><p>rest</p></body>").text, "in article");
    EXPECT_EQ(extractHtml("<body><p>only body</p></body>").text, "only body");
    EXPECT_EQ(extractHtml("<body><script>x()</script></body>").text, "");
}

TEST(HtmlText, BlankLinesAndIndentationAreNotKept)
{
    // Indented markup leaves lines of spaces between blocks; they are empty lines, and at most one
    // empty line stands between two paragraphs.
    const std::pair<std::string, std::string> cases[] = {
        {"<main>\n    <div>\n      <p>First</p>\n      \n    </div>\n    \n   \t \n    <p>Second</p>\n  </main>",
         "First\n\nSecond"},
        {"<main><p>one</p>\n \n\t\n \n<p>two</p></main>", "one\n\ntwo"},
        {"<main><p>left   \t  right  </p>\n   <p>   next</p></main>", "left right\nnext"},
        {"<main><p>a\r\n\r\n\r\n\r\nb</p></main>", "a\n\nb"},
        {"<main><p>one</p>\n&nbsp;&nbsp;\n&nbsp;\n<p>two&nbsp;&nbsp; three</p></main>", "one\n\ntwo three"},
        {"<main><p>x</p>\n<p>y</p></main>", "x\ny"},
    };
    for (const auto& [html, text] : cases)
        EXPECT_EQ(extractHtml(html).text, text) << html;
}

TEST(HtmlText, AMainOrArticleHoldingLittleOfThePageGivesWayToTheBody)
{
    const std::string story = "<h1>Harbour wall repaired</h1><p>The council finished the repair of the harbour wall "
                              "after two winters of storms, the engineer said on Monday.</p>"
                              "<p>Boats may moor on the east side again from next week.</p>";
    struct Case {
        const char* name;
        std::string html;
        const char* block;
    };
    const Case cases[] = {
        {"a message card in main", "<body><main><div>Send a message</div></main>" + story + "</body>",
         "body (the main element held 7% of the text)"},
        {"share buttons in article", "<body><article><button>Share</button> <button>Post</button></article>" + story + "</body>",
         "body (the article element held 5% of the text)"},
        {"the story in main", "<body><div>Send a message</div><main>" + story + "</main></body>", "main"},
        {"the story in article", "<body><p>Menu</p><article>" + story + "</article></body>", "article"},
        {"no block", "<body>" + story + "</body>", "body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HtmlPage page = extractHtml(c.html);
        EXPECT_EQ(page.textBlock, c.block);
        EXPECT_NE(page.text.find("Harbour wall repaired"), std::string::npos) << page.text;
        EXPECT_NE(page.text.find("Boats may moor on the east side"), std::string::npos) << page.text;
    }
}

TEST(HtmlText, LinksAreTheFirstTwoHundredAnchorsThenFiltered)
{
    std::string html = "<body>";
    for (int i = 0; i < 250; ++i)
        html += i % 2 ? "<a href=\"#x\">skip</a>" : "<a href=\"/p" + std::to_string(i) + "\">" + std::string(200, 'w') + "</a>";
    HtmlPage page = extractHtml(html + "</body>");
    ASSERT_EQ(page.links.size(), 100u);
    EXPECT_EQ(page.links.back().href, "/p198");
    EXPECT_EQ(page.links.front().anchorText.size(), 120u);
}

TEST(ResultsPage, AnchorsAreUnwrappedResolvedAndDeduplicated)
{
    const std::string page =
        "<div class=\"result results_links\"><h2 class=\"result__title\"><a class=\"result__a\" "
        "href=\"//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.org%2Fguide%3Fx%3D1&amp;rut=abc\">Guide</a></h2>"
        "<a class=\"result__snippet\" href=\"#\"> The <b>guide</b> snippet </a></div>"
        "<div class=\"web-result\"><a href=\"/relative/page\">Relative</a></div>"
        "<div class=\"result\"><a class=\"result__url\" href=\"https://example.org/guide?x=1\">Again</a></div>"
        "<div class=\"result\"><a class=\"result__a\" href=\"https://example.net/blank\">   </a></div>"
        "<div class=\"result\"><a class=\"result__a\" href=\"mailto:a@b.c\">Mail</a></div>"
        "<div class=\"result\"><a class=\"other\" href=\"https://example.net/not-a-result\">Other</a></div>";
    auto links = linksOfResultsPage(page, "https://html.duckduckgo.com/html/?q=x", "duckduckgo.com", 10);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].url, "https://example.org/guide?x=1");
    EXPECT_EQ(links[0].title, "Guide");
    EXPECT_EQ(links[0].snippet, "The guide snippet");
    EXPECT_EQ(links[1].url, "https://html.duckduckgo.com/relative/page");
    EXPECT_EQ(links[1].snippet, "");
    EXPECT_EQ(linksOfResultsPage(page, "https://html.duckduckgo.com/html/", "duckduckgo.com", 1).size(), 1u);
}

std::string repeated(std::string_view piece, int times)
{
    std::string out;
    out.reserve(piece.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(HtmlText, HostileShapesAreReadWithoutExhaustingTheParserOrTheStack)
{
    // 100,000 nested elements left open to the end of the file, or all closed with text after them, and
    // a megabyte of blanks: before, parse errors copied the open elements each time (memory grew with the
    // square of the depth) and the walks recursed once per level.
    const int depth = 100'000;
    struct Case {
        const char* name;
        std::string html;
        std::string text;
    };
    const Case cases[] = {
        {"open to the end", "<p>start</p>" + repeated("<div>", depth) + "deep", "start\ndeep"},
        {"closed", "<p>start</p>" + repeated("<div>", depth) + "deep" + repeated("</div>", depth) + "<p>end</p>",
         "start\ndeep\nend"},
        {"nested spans in main", "<main>" + repeated("<span>a", depth) + "</main>", repeated("a", depth)},
        {"a megabyte of blanks", "<main>one" + std::string(1'000'000, ' ') + "two</main>", "one two"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HtmlPage page = extractHtml(c.html);
        std::string text = page.text;
        std::erase(text, ' ');
        std::string want = c.text;
        std::erase(want, ' ');
        // Line breaks between blocks are the parser's business; the words and their order are not.
        std::erase(text, '\n');
        std::erase(want, '\n');
        EXPECT_EQ(text, want);
    }
    // The links of a deep page and the anchors of a deep results page are still found.
    HtmlPage links = extractHtml(repeated("<div>", depth) + "<a href=\"/deep\">Deep link</a>");
    ASSERT_EQ(links.links.size(), 1u);
    EXPECT_EQ(links.links[0].anchorText, "Deep link");
    auto anchors = resultAnchors("<div class=\"result\">" + repeated("<div>", depth) +
                                 "<a class=\"result__a\" href=\"https://example.org/\">Deep</a>"
                                 "<p class=\"result__snippet\">Snip</p>");
    ASSERT_EQ(anchors.size(), 1u);
    EXPECT_EQ(anchors[0].text, "Deep");
    EXPECT_EQ(anchors[0].snippet, "Snip");
}

TEST(HtmlText, ThePageIsReadAsUtf8WhateverItDeclares)
{
    HtmlPage page = extractHtml("<html><head><meta charset=\"iso-8859-1\"><title>Caf\u00e9</title></head>"
                                "<body><main>cr\u00e8me br\u00fbl\u00e9e</main></body></html>");
    EXPECT_EQ(page.title, "Caf\u00e9");
    EXPECT_EQ(page.text, "cr\u00e8me br\u00fbl\u00e9e");
}

TEST(HtmlText, AParseOverItsTimeBudgetIsGivenUp)
{
    const std::string page = repeated("<div><p>words</p></div>", 20'000);
    EXPECT_THROW(HtmlDocument::parse(page, std::chrono::milliseconds(-1)), HtmlParseError);
    EXPECT_NO_THROW(HtmlDocument::parse(page));
}

} // namespace
} // namespace zornes::tools::web
