// The sources appendix of a research report, from the forage trace's
// successful captures. Labels and addresses are escaped so a page title
// cannot inject Markdown links.

#include "core/foundation/json_fields.hpp"
#include "core/net/web_url.hpp"
#include "core/planning/plan_builders.hpp"
#include "core/planning/text_rules.hpp"

#include <set>

namespace zornes::planning {

namespace {

// Gives empty text for a non-object, a missing key or a non-string value, so malformed trace
// entries need no checks at the call sites.
std::string textOf(const Json& object, const char* key)
{
    if (!object.is_object())
        return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string hostOf(const std::string& url)
{
    auto parsed = net::parseAbsoluteUrl(url);
    if (!parsed || !parsed->has_authority())
        return url;
    std::string host(parsed->host());
    if (host.starts_with("www."))
        host.erase(0, 4);
    return host;
}

// Line breaks become spaces because the label has to stay within one numbered list item.
std::string escapeLabel(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '[' || c == ']' || c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += (c == '\n' || c == '\r') ? ' ' : c;
    }
    return out;
}

// Parentheses and spaces could end the link target early, so they are percent-encoded. Other
// characters pass unchanged, and an existing "%29" is not encoded twice.
std::string escapeUrl(const std::string& url)
{
    std::string out;
    for (char c : url) {
        if (c == ')')
            out += "%29";
        else if (c == '(')
            out += "%28";
        else if (c == ' ')
            out += "%20";
        else
            out += c;
    }
    return out;
}

// Only these two lower-case prefixes pass, which keeps other schemes out of the report's links.
bool isWebUrl(const std::string& url)
{
    return url.starts_with("http://") || url.starts_with("https://");
}

} // namespace

std::string buildSourcesSection(const Json& trace)
{
    if (!trace.is_object())
        return {};
    std::vector<Json> successes;
    if (auto it = trace.find("fetchOutcomes"); it != trace.end() && it->is_array())
        for (const Json& outcome : *it)
            if (flagField(outcome, "ok"))
                successes.push_back(outcome);
    if (successes.empty())
        return {};

    // Each candidate is indexed under both its addresses, so an outcome finds its title by either
    // one. The first candidate to claim an address keeps it.
    std::map<std::string, Json> candidates;
    if (auto it = trace.find("candidatesConsidered"); it != trace.end() && it->is_array()) {
        for (const Json& c : *it) {
            for (const char* key : {"url", "canonicalUrl"}) {
                std::string url = textOf(c, key);
                if (!url.empty() && !candidates.contains(url))
                    candidates.emplace(url, c);
            }
        }
    }

    std::vector<std::string> lines;
    std::set<std::string> listed;
    for (const Json& outcome : successes) {
        std::string url = textOf(outcome, "url");
        // Skipped outcomes use up no number, because numbering follows the lines written: of three
        // successes where the second repeats the first, the list shows 1 and 2.
        if (url.empty() || listed.contains(url) || !isWebUrl(url))
            continue;
        listed.insert(url);
        // Without a matching candidate the title and domain read as empty, and the label falls
        // back to the host.
        Json candidate = candidates.contains(url) ? candidates[url] : Json::object();
        std::string title = jsTrim(textOf(candidate, "title"));
        std::string domain = textOf(candidate, "domain");
        if (domain.empty())
            domain = hostOf(url);
        std::string label = title.empty() ? domain : title + " — " + domain;
        lines.push_back(std::to_string(lines.size() + 1) + ". [" + escapeLabel(label) + "](" + escapeUrl(url) + ")");
    }
    // Successful captures may all lack a web address; then no bare heading is written.
    if (lines.empty())
        return {};
    return "\n\n## Sources\n\n" + joinLines(lines) +
           "\n\n*Sources were gathered and ranked automatically; citation markers [Sx] indicate which source supports "
           "each claim. Automated grounding measures source **support**, not truth.*";
}

} // namespace zornes::planning
