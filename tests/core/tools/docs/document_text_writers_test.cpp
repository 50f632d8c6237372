/*
 * Feeds small JSON inputs to the Markdown, HTML and CSV generators and compares the returned
 * strings with literal expectations. Section JSON passes through parseSections and style JSON
 * through parseStyles before a generator sees it, while the CSV writer takes the parsed arrays
 * directly. HTML checks cut the page into its main block and its style block, so the frame around
 * them is pinned in one test only. Cases sit in tables, and a trace of the case name or input
 * tells which row failed. The tests share constants but no mutable state, so their order does not
 * matter.
 */
#include "core/tools/docs/csv_writer.hpp"
#include "core/tools/docs/html_writer.hpp"
#include "core/tools/docs/markdown_writer.hpp"
#include "core/tools/docs/package_reader.hpp"

#include <gtest/gtest.h>

namespace zornes::tools {
namespace {

using testing::occurrences;

// Lets a case hold its sections as JSON text. A parse error is not caught here: it leaves the test
// body and fails the test.
std::vector<DocumentSection> sections(const char* json)
{
    return parseSections(Json::parse(json));
}

/// The lines between `<main class="document">` and `</main>`.
std::string mainOf(const std::string& html)
{
    // The line break belongs to the marker, so the result starts at the first section. A page
    // without rendered sections gives "", which the empty cases below expect.
    const std::string open = "<main class=\"document\">\n";
    auto start = html.find(open);
    // Takes the first closing tag in the page, so the cut is right only while section text is
    // escaped.
    auto end = html.find("</main>");
    if (start == std::string::npos || end == std::string::npos)
        return "(no main)";
    return html.substr(start + open.size(), end - start - open.size());
}

/// The text between <style> and </style>.
std::string styleOf(const std::string& html)
{
    auto start = html.find("<style>");
    auto end = html.find("</style>");
    // The result still carries the opening tag, because start is not moved past it. Callers only
    // search inside the text, so the extra characters do not matter.
    return start == std::string::npos || end == std::string::npos ? "(no style)" : html.substr(start, end - start);
}

// Shared by the Markdown and HTML tests, so a change here alters both expectations. The last entry
// has a type neither writer renders: it must vanish without an error or an empty block.
constexpr const char* EVERY_TYPE = R"J([
  {"type": "heading", "content": "Quarterly report", "level": 2},
  {"type": "paragraph", "content": "Sales rose."},
  {"type": "list", "items": ["north", "south"]},
  {"type": "table", "headers": ["Region", "Sales"], "rows": [["north", "12"], ["south", "7"]]},
  {"type": "code", "language": "python", "content": "print(1)"},
  {"type": "divider"},
  {"type": "image", "src": "data:image/png;base64,iVBORw0KGgo="},
  {"type": "chart", "content": "not a section type"}
])J";

// ---- Markdown -------------------------------------------------------------

TEST(MarkdownWriter, RendersEachSectionType)
{
    struct Case {
        const char* name;
        const char* sections;
        const char* markdown;
    };
    // Blocks are joined by one blank line with no line break at the end. A section that renders
    // nothing must not leave a gap either: "a", an empty table and "b" give "a\n\nb", not two
    // blank lines. A heading without a level counts as level 1.
    const Case cases[] = {
        {"every type", EVERY_TYPE,
         "## Quarterly report\n\nSales rose.\n\n- north\n- south\n\n| Region | Sales |\n| --- | --- |\n| north | 12 |\n"
         "| south | 7 |\n\n```python\nprint(1)\n```\n\n---\n\n![Image](data:image/png;base64,iVBORw0KGgo=)"},
        {"a level-9 heading keeps nine marks", R"J([{"type": "heading", "content": "Deep", "level": 9}])J",
         "######### Deep"},
        {"a heading without a level", R"J([{"type": "heading", "content": "Top"}])J", "# Top"},
        {"a table without rows renders nothing", R"J([{"type": "paragraph", "content": "a"},
          {"type": "table", "headers": ["h"]}, {"type": "paragraph", "content": "b"}])J",
         "a\n\nb"},
        {"code without a language", R"J([{"type": "code", "content": "x"}])J", "```\nx\n```"},
        {"numbers in text fields read as their text", R"J([{"type": "list", "items": [1, 2.5, true]}])J",
         "- 1\n- 2.5\n- true"},
        {"no sections", "[]", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(generateMarkdown(sections(c.sections)), c.markdown);
    }
}

// Sections are counted from 1 in the messages, so a bad "content" in the second entry reads
// "Section 2". When the outer value is not a list there is no section to number, and the message
// names "sections" itself.
TEST(MarkdownWriter, MalformedSectionsNameTheField)
{
    struct Case {
        const char* sections;
        const char* message;
    };
    const Case cases[] = {
        {R"J([{"content": "no type"}])J", "Section 1: \"type\" must be a text."},
        {R"J([{"type": "list", "items": "not a list"}])J", "Section 1: \"items\" must be a list of texts."},
        {R"J([{"type": "paragraph"}, {"type": "paragraph", "content": {"x": 1}}])J",
         "Section 2: \"content\" must be a text."},
        {R"J({"type": "paragraph"})J", "\"sections\" must be a list of sections."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sections);
        try {
            parseSections(Json::parse(c.sections));
            // Reached only when parsing succeeded. It records a failure without throwing, so the
            // remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            // Both sides are C strings, so the STREQ form is needed: EXPECT_EQ would compare the
            // pointers.
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// ---- HTML -----------------------------------------------------------------

TEST(HtmlWriter, WritesACompleteDocument)
{
    std::string html = generateHtml(sections(EVERY_TYPE), DocumentStyles{}, "Q3 <draft>");
    // Searching backwards from position 0 can match only at position 0, so this is a "starts with"
    // test. It fixes the head up to the style tag without fixing the CSS after it.
    EXPECT_EQ(html.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n"
                         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
                         "<title>Q3 &lt;draft&gt;</title>\n<style>\n",
                         0),
              0u);
    // Each rendered section ends in a line break, and the "chart" entry adds no line at all.
    EXPECT_EQ(mainOf(html),
              "<h2>Quarterly report</h2>\n"
              "<p>Sales rose.</p>\n"
              "<ul><li>north</li><li>south</li></ul>\n"
              "<table><thead><tr><th>Region</th><th>Sales</th></tr></thead><tbody><tr><td>north</td><td>12</td></tr>"
              "<tr><td>south</td><td>7</td></tr></tbody></table>\n"
              "<pre><code class=\"language-python\">print(1)</code></pre>\n"
              "<hr>\n"
              "<img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"Document image\" loading=\"lazy\">\n");
    std::string style = styleOf(html);
    EXPECT_NE(style.find("body { font-family: 'Inter', sans-serif; font-size: 16px; line-height: 1.6; color: #1a1a1a; "
                         "background-color: #ffffff; }"),
              std::string::npos);
    // The padding values run top, right, bottom, left. The margin case further down relies on this
    // order.
    EXPECT_NE(style.find(".document { max-width: 800px; margin: 0 auto; padding: 40px 40px 40px 40px; }"),
              std::string::npos);
}

TEST(HtmlWriter, SectionsRenderByType)
{
    struct Case {
        const char* name;
        const char* sections;
        const char* body;
    };
    // The level is clamped at both ends here, 9 to h6 and 0 to h1, whereas Markdown writes nine
    // marks for level 9. Code without a language gets "language-text", where Markdown leaves the
    // fence bare.
    const Case cases[] = {
        {"level 9 is held to h6", R"J([{"type": "heading", "content": "x", "level": 9}])J", "<h6>x</h6>\n"},
        {"level 0 is h1", R"J([{"type": "heading", "content": "x", "level": 0}])J", "<h1>x</h1>\n"},
        {"code without a language is text", R"J([{"type": "code", "content": "a < b"}])J",
         "<pre><code class=\"language-text\">a &lt; b</code></pre>\n"},
        {"a table needs rows", R"J([{"type": "table", "headers": ["h"]}])J", ""},
        {"an unknown type renders nothing", R"J([{"type": "video", "content": "x"}])J", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mainOf(generateHtml(sections(c.sections), DocumentStyles{})), c.body);
    }
}

TEST(HtmlWriter, EscapesHostileTextAndAttributes)
{
    // Places markup in each spot where caller text lands: element text, table cells, the class
    // attribute of code and the src attribute of an image. The title is covered by the call below.
    auto hostile = sections(R"J([
      {"type": "heading", "content": "</style><script>alert(1)</script>"},
      {"type": "paragraph", "content": "Tom & \"Jerry\" <b>'s</b>"},
      {"type": "table", "headers": ["<th>"], "rows": [["</td><script>x</script>"]]},
      {"type": "code", "language": "\"><script>x</script>", "content": "</code></pre><script>y</script>"},
      {"type": "image", "src": "x\" onerror=\"alert(1)"}
    ])J");
    std::string html = generateHtml(hostile, DocumentStyles{}, "</title><script>t</script>");
    // The tag is counted without its closing bracket, so a script tag with attributes would be
    // found too.
    EXPECT_EQ(occurrences(html, "<script"), 0u);
    // The one match is the page's own closing tag. A second would mean that the heading text had
    // come through unescaped.
    EXPECT_EQ(occurrences(html, "</style>"), 1u);
    EXPECT_EQ(occurrences(html, "</title>"), 1u);
    EXPECT_NE(html.find("<p>Tom &amp; &quot;Jerry&quot; &lt;b&gt;&#39;s&lt;/b&gt;</p>"), std::string::npos);
    // The quote inside the source must become &quot;, otherwise it would end the attribute and
    // turn onerror into an attribute of its own.
    EXPECT_NE(html.find("<img src=\"x&quot; onerror=&quot;alert(1)\" alt=\"Document image\""), std::string::npos);
    EXPECT_NE(html.find("class=\"language-&quot;&gt;&lt;script&gt;x&lt;/script&gt;\""), std::string::npos);
}

TEST(HtmlWriter, KeepsOnlyPlainStyleValues)
{
    struct Case {
        const char* name;
        const char* styles;
        const char* expected;
    };
    // Each value is judged alone: a rejected one takes its default while its neighbours stay. With
    // top -4 and left 8, only top falls back, giving 40px 40px 40px 8px. The "color:" expectations
    // would also match the tail of "background-color:", so the two defaults have to differ for
    // these cases to mean anything.
    const Case cases[] = {
        {"a font list is kept", R"J({"fontFamily": "Georgia, 'Times New Roman', serif"})J",
         "font-family: Georgia, 'Times New Roman', serif;"},
        {"a font that closes the block falls back", R"J({"fontFamily": "x}</style><script>alert(1)</script>"})J",
         "font-family: 'Inter', sans-serif;"},
        {"a font that adds a rule falls back", R"J({"fontFamily": "x; } body { display: none"})J",
         "font-family: 'Inter', sans-serif;"},
        {"a hex colour is kept", R"J({"primaryColor": "#336699"})J", "color: #336699;"},
        {"an rgb colour is kept", R"J({"backgroundColor": "rgb(250, 250, 240)"})J",
         "background-color: rgb(250, 250, 240);"},
        {"a colour with a rule falls back", R"J({"primaryColor": "red; } * { display: none"})J", "color: #1a1a1a;"},
        {"a colour with url() falls back", R"J({"backgroundColor": "url(file:///etc/passwd)"})J",
         "background-color: #ffffff;"},
        {"a text font size falls back", R"J({"fontSize": "12px; } x {"})J", "font-size: 16px;"},
        {"a number font size is kept", R"J({"fontSize": 12.5})J", "font-size: 12.5px;"},
        {"a negative margin falls back side by side", R"J({"margins": {"top": -4, "left": 8}})J",
         "padding: 40px 40px 40px 8px;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty section list is enough, since only the style block is under test.
        std::string html = generateHtml({}, parseStyles(Json::parse(c.styles)));
        EXPECT_NE(styleOf(html).find(c.expected), std::string::npos) << styleOf(html);
        EXPECT_EQ(occurrences(html, "</style>"), 1u);
        EXPECT_EQ(occurrences(html, "<script"), 0u);
    }
}

// ---- CSV ------------------------------------------------------------------

TEST(CsvWriter, QuotesOnlyCellsThatNeedIt)
{
    struct Case {
        const char* name;
        const char* headers;
        const char* rows;
        const char* delimiter;
        const char* csv;
    };
    // Whether a cell is quoted depends on the delimiter in use: with ";" the cell 1,5 stays bare
    // and 2;3 is quoted. Quotes inside a quoted cell are doubled. Lines are joined by "\n" with
    // none after the last, so headers without rows give just the header line.
    const Case cases[] = {
        {"plain cells", R"J(["a", "b"])J", R"J([["1", "2"], ["3", "4"]])J", ",", "a,b\n1,2\n3,4"},
        {"comma, quote and line break", R"J(["name", "note"])J", R"J([["Smith, J", "said \"hi\""], ["x", "two\nlines"]])J",
         ",", "name,note\n\"Smith, J\",\"said \"\"hi\"\"\"\nx,\"two\nlines\""},
        {"a carriage return is a line break", R"J(["a"])J", R"J([["x\ry"]])J", ",", "a\n\"x\ry\""},
        {"another delimiter", R"J(["a", "b"])J", R"J([["1,5", "2;3"]])J", ";", "a;b\n1,5;\"2;3\""},
        {"no rows", R"J(["only"])J", "[]", ",", "only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(generateCsv(Json::parse(c.headers), Json::parse(c.rows), c.delimiter), c.csv);
    }
}

// Unlike list items in Markdown, where 1 reads as "1", a number in a CSV cell is refused. Rows and
// cells count from 1 and the header line is not a row, so [["1"], [null]] fails at cell 1 of row
// 2.
TEST(CsvWriter, ACellThatIsNotTextThrows)
{
    struct Case {
        const char* headers;
        const char* rows;
        const char* message;
    };
    const Case cases[] = {
        {R"J(["a", "b"])J", R"J([["1", 2]])J", "CSV cell 2 of row 1 is not text."},
        {R"J(["a"])J", R"J([["1"], [null]])J", "CSV cell 1 of row 2 is not text."},
        {R"J(["a", {"b": 1}])J", "[]", "CSV cell 2 of the headers is not text."},
        {R"J(["a"])J", R"J(["1"])J", "row 1 must be a list of texts."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        try {
            // Called without a delimiter, which also exercises the default argument.
            generateCsv(Json::parse(c.headers), Json::parse(c.rows));
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

} // namespace
} // namespace zornes::tools
