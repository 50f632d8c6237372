#pragma once
// A fake corner of the public web on 127.0.0.1 for the web-reading tests and
// the end-to-end research run: a search results page in the engine's HTML
// shape, article pages, robots.txt rules, a slow page, a redirect chain and a
// redirect loop, a redirect to a file: address, a PDF, an oversized and a
// never-ending page, and a page full of scripts and entities. Real HTTP over
// loopback (the fake provider's server); every request is logged with its
// arrival time, path and user agent. Thread-safe.

#include "fakes/fake_provider.hpp"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace zornes::fakes {

struct WebVisit {
    std::string path;
    std::string target;
    std::string userAgent;
    std::chrono::steady_clock::time_point arrived;
};

struct FakeWebOptions {
    /// The wait before an article page's status line (so captures overlap visibly).
    std::chrono::milliseconds articleDelay{0};
    /// The wait of the slow page.
    std::chrono::milliseconds slowDelay{30'000};
};

class FakeWeb {
public:
    explicit FakeWeb(FakeWebOptions options = {});

    /// "http://127.0.0.1:<port>".
    std::string baseUrl() const { return m_server.baseUrl(); }
    uint16_t port() const { return m_server.port(); }
    /// The results page address (its query goes in "q").
    std::string searchAddress() const { return baseUrl() + "/html/"; }
    /// The visits so far, in arrival order.
    std::vector<WebVisit> visits() const;
    /// The visits of one path.
    std::vector<WebVisit> visitsOf(const std::string& path) const;

private:
    ScriptedResponse route(const RecordedRequest& request);

    FakeWebOptions m_options;
    mutable std::mutex m_mutex;
    std::vector<WebVisit> m_visits;
    FakeProvider m_server;
};

/// A small valid PDF with one page showing `text`.
std::string minimalPdf(const std::string& text);

/// Titles of the article pages the results page lists, for checks.
inline constexpr const char* ALPHA_TITLE = "Alpha: sourdough starter hydration";
inline constexpr const char* BETA_TITLE = "Beta: proofing sourdough overnight";
inline constexpr const char* GAMMA_TITLE = "Gamma: baking sourdough in a dutch oven";

} // namespace zornes::fakes
