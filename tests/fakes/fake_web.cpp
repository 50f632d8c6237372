/*
 * Serves a fixed set of pages whose links, redirects and sizes each put one demand on a crawler.
 * The constructor hands route to the server as its responder; route first records the visit under
 * the mutex, then compares the path with each known address and builds the reply from the small
 * helpers above it. Tests read the record back through visits and visitsOf, which work on copies.
 * Pages refer to each other by path, so an address changed in route must also change in the
 * results page and the article links.
 */
#include "fakes/fake_web.hpp"

#include <cctype>
#include <cstdio>

namespace zornes::fakes {

namespace {

// Wraps the body in navigation and footer text that a reader of the main content should leave out.
// Arguments go in unescaped, so they must already be valid HTML. The canonical link uses the first
// five characters of the title: "Alpha: sourdough starter hydration" gives /canonical/Alpha, an
// address route answers with 404.
std::string article(const std::string& title, const std::string& body, const std::string& extra = "")
{
    return "<!doctype html><html><head><title>" + title + "</title>"
           "<meta name=\"description\" content=\"" + title + " in short\">"
           "<link rel=\"canonical\" href=\"/canonical/" + title.substr(0, 5) + "\"></head><body>"
           "<nav>Home | About | Menu links</nav><main><h1>" + title + "</h1><p>" + body + "</p>" + extra +
           "</main><footer>Footer text</footer></body></html>";
}

// The delay holds back the status line, so the client waits before it sees any part of the reply.
ScriptedResponse html(std::string body, std::chrono::milliseconds delay = {})
{
    ScriptedResponse response = ScriptedResponse::text(200, std::move(body), {{"Content-Type", "text/html; charset=utf-8"}});
    response.statusDelay = delay;
    return response;
}

ScriptedResponse redirect(const std::string& location, int status = 302)
{
    return ScriptedResponse::text(status, "", {{"Location", location}});
}

// Encodes every byte outside letters, digits and "-_.~", so "/a?b" becomes "%2Fa%3Fb". The loop
// variable is unsigned because isalnum must not get a negative value and %02X must print just two
// digits for bytes above 127.
std::string percentEncode(const std::string& text)
{
    std::string out;
    char buffer[4];
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

} // namespace

// Builds the file front to back, noting where each object starts, because the cross-reference
// table at the end needs exact byte offsets. The text lands in a PDF literal string as it is, so
// backslashes and unbalanced parentheses must be escaped by the caller.
std::string minimalPdf(const std::string& text)
{
    const std::string stream = "BT /F1 18 Tf 40 700 Td (" + text + ") Tj ET";
    // Position decides the object number: the first entry is object 1, and references such as "4 0
    // R" rely on that order. Length counts the drawing commands only, not the line breaks around
    // them.
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at the "1 0 obj" header. The first
        // offset is 9, the length of the "%PDF-1.4" line with its line break.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // Entry 0 is the head of the free list and has no object behind it, hence the extra one: five
    // objects give "0 6".
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (size_t offset : offsets) {
        // Each entry must be exactly 20 bytes, the space before the line break included, since PDF
        // readers find entries by multiplying.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

FakeWeb::FakeWeb(FakeWebOptions options) : m_options(options)
{
    // The responder keeps this pointer, so the object must stay in place while it serves. m_server
    // is declared last, which makes it start after the mutex and the visit list and go away before
    // them.
    m_server.setResponder([this](const RecordedRequest& request) { return route(request); });
}

std::vector<WebVisit> FakeWeb::visits() const
{
    std::lock_guard lock(m_mutex);
    return m_visits;
}

std::vector<WebVisit> FakeWeb::visitsOf(const std::string& path) const
{
    // Filters the copy that visits returns and takes no lock itself; locking here as well would
    // deadlock on the non-recursive mutex.
    std::vector<WebVisit> out;
    for (auto& visit : visits())
        if (visit.path == path)
            out.push_back(visit);
    return out;
}

ScriptedResponse FakeWeb::route(const RecordedRequest& request)
{
    {
        // The scope ends the lock before the reply is built. Recording comes first, so unknown
        // paths and slow pages count as visits too.
        std::lock_guard lock(m_mutex);
        m_visits.push_back({request.path, request.target, request.header("User-Agent").value_or(""),
                            std::chrono::steady_clock::now()});
    }
    const std::string& path = request.path;
    const std::string base = baseUrl();
    // The first group names two agents, so /private is closed to everyone, OtherBot included. A
    // parser that keeps only the last User-agent line of a group would wrongly open it to other
    // crawlers. The second group closes /articles to OtherBot alone.
    if (path == "/robots.txt")
        return ScriptedResponse::text(200,
                                      "# rules for every crawler\nUser-agent: *\nUser-agent: OtherBot\n"
                                      "Disallow: /private\n\nUser-agent: OtherBot\nDisallow: /articles\n",
                                      {{"Content-Type", "text/plain"}});
    if (path == "/html/") {
        // Carries a query, so it matches the plain alpha address further down only once the query
        // is dropped.
        const std::string alpha = base + "/articles/alpha?utm_source=results&ref=feed";
        std::string page = "<!doctype html><html><body><div id=\"links\">";
        auto result = [&](const std::string& href, const std::string& title, const std::string& snippet) {
            page += "<div class=\"result results_links\"><h2 class=\"result__title\"><a rel=\"nofollow\" "
                    "class=\"result__a\" href=\"" + href + "\">" + title + "</a></h2>"
                    "<a class=\"result__snippet\" href=\"" + href + "\">" + snippet + "</a></div>";
        };
        // Wraps the target in a scheme-relative link, as a search engine does. The target is
        // percent-encoded, otherwise its "&ref=feed" would become a parameter of the wrapper. The
        // wrapper path has no route, so a client must take the address out of uddg rather than
        // follow the link.
        result("//127.0.0.1:" + std::to_string(port()) + "/l/?uddg=" + percentEncode(alpha) + "&amp;rut=1", ALPHA_TITLE,
               "How much water a sourdough starter needs, with <b>hydration</b> tables.");
        result("/articles/beta", BETA_TITLE, "Proofing sourdough dough overnight in the fridge.");
        result(base + "/articles/alpha", "Alpha again", "The same article under its plain address.");
        result(base + "/private/notes", "Private sourdough notes", "Notes the site keeps from crawlers.");
        result(base + "/search?q=sourdough", "More results", "A search page of the site itself.");
        // Listed under the gamma title, but the article is reached only after two redirects.
        result(base + "/redirect/1", GAMMA_TITLE, "Baking sourdough bread in a dutch oven.");
        result(base + "/docs/report.pdf?download=1", "Sourdough report (PDF)", "A report on sourdough fermentation.");
        page += "</div></body></html>";
        return html(page);
    }
    // The extra links mix one readable page with a file: address and a private network address,
    // which a crawler should not follow.
    if (path == "/articles/alpha")
        return html(article(ALPHA_TITLE,
                            "Sourdough starter hydration is the ratio of water to flour. A 100% starter uses equal "
                            "weights.",
                            "<p>See also <a href=\"/articles/delta\">Delta: sourdough scoring patterns</a> and "
                            "<a href=\"file:///etc/passwd\">a local file</a> and "
                            "<a href=\"http://10.0.0.1/admin\">the router</a>.</p>"),
                    m_options.articleDelay);
    if (path == "/articles/beta")
        return html(article(BETA_TITLE, "Proof sourdough overnight at 4 degrees for a sour flavour."),
                    m_options.articleDelay);
    if (path == "/articles/gamma")
        return html(article(GAMMA_TITLE, "Bake sourdough in a preheated dutch oven, lid on for 20 minutes."),
                    m_options.articleDelay);
    if (path == "/articles/delta")
        return html(article("Delta: sourdough scoring patterns", "Score sourdough loaves with a sharp lame."),
                    m_options.articleDelay);
    if (path == "/private/notes")
        return html(article("Private", "Never to be read by a crawler."));
    // The chain goes 301 with a relative Location, then 302 with an absolute one, so both forms
    // must be resolved.
    if (path == "/redirect/1")
        return redirect("/redirect/2", 301);
    if (path == "/redirect/2")
        return redirect(base + "/articles/gamma");
    // The two paths point at each other, so only the client's own redirect limit ends the loop.
    if (path == "/loop/a")
        return redirect("/loop/b");
    if (path == "/loop/b")
        return redirect("/loop/a");
    if (path == "/to-file")
        return redirect("file:///etc/passwd");
    if (path == "/to-private")
        return redirect("http://10.0.0.1/admin");
    // Sent as a plain byte stream, so the content type alone does not reveal a PDF; the address
    // and the leading bytes do.
    if (path == "/docs/report.pdf")
        return ScriptedResponse::text(200, minimalPdf("Sourdough fermentation report"),
                                      {{"Content-Type", "application/octet-stream"}});
    // Has the right type and opening bytes but no objects or cross-reference table, so it fails in
    // the parser.
    if (path == "/broken.pdf")
        return ScriptedResponse::text(200, "%PDF-1.4 not really", {{"Content-Type", "application/pdf"}});
    if (path == "/slow")
        return html(article("Slow", "This page comes late."), m_options.slowDelay);
    // 2000 pieces of 1000 bytes make a body of 2,000,000 bytes.
    if (path == "/huge") {
        ScriptedResponse response;
        response.headers = {{"Content-Type", "text/html"}};
        response.repeated = {std::string(1000, 'x'), 2000};
        return response;
    }
    // Same size as above, but chunked framing announces no total length, so a limit must be
    // applied while reading.
    if (path == "/huge-chunked") {
        ScriptedResponse response;
        response.headers = {{"Content-Type", "text/html"}};
        response.framing = Framing::Chunked;
        response.repeated = {std::string(1000, 'y'), 2000};
        return response;
    }
    // Some text arrives first, then a little more every 200 ms, so a timeout that restarts with
    // each piece received may never fire.
    if (path == "/endless") {
        ScriptedResponse response;
        response.headers = {{"Content-Type", "text/html"}};
        response.framing = Framing::Chunked;
        response.chunks = {{"<html><body><main>start"}};
        response.repeated = {" more", ENDLESS, std::chrono::milliseconds{200}};
        return response;
    }
    // The title decodes to "Tom & Jerry <3", and the escaped b tags must end up as visible text,
    // not markup. Of the links, only the one to /articles/beta leads to another page, and its
    // label has spaces to trim.
    if (path == "/hostile")
        return html("<html><head><title>Tom &amp; Jerry &lt;3</title><script>alert('x')</script>"
                    "<style>body{color:red}</style></head><body><main><p>Fish &amp; chips &copy; 2026 "
                    "&lt;b&gt;bold&lt;/b&gt;</p><script>document.write('<img src=x onerror=alert(1)>')</script>"
                    "<iframe src=\"/articles/alpha\">frame text</iframe><svg><text>drawn</text></svg>"
                    "<form><input value=\"typed\">Form words</form><a href=\"javascript:alert(1)\">run</a>"
                    "<a href=\"#top\">top</a><a href=\"/articles/beta\">  Beta   </a></main></body></html>");
    // Succeeds with 200 although nothing is left to read once the script is removed.
    if (path == "/empty")
        return html("<html><body><script>var only = 'script';</script></body></html>");
    if (path == "/missing")
        return ScriptedResponse::text(404, "not here");
    return ScriptedResponse::text(404, "no such page");
}

} // namespace zornes::fakes
