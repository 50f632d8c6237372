#pragma once
// One capture of a web page and the fixed limits of web reading. Plain values.

#include "core/tools/web/html_text.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::tools::web {

/// The user agent of every request web reading makes.
inline constexpr std::string_view WEB_USER_AGENT = "KestrivelZornesTaveo/1.0 (+research forage; respects robots)";
inline constexpr std::chrono::milliseconds CAPTURE_TIMEOUT{15'000};
/// The largest body accepted.
inline constexpr std::size_t CAPTURE_BODY_LIMIT = 1'500'000;
/// Redirects followed before a capture fails.
inline constexpr int CAPTURE_MAX_REDIRECTS = 10;

inline constexpr std::string_view TIMEOUT_ERROR = "timeout/abort";

struct FetchedPage {
    /// As asked.
    std::string url;
    /// After redirects; the asked URL when there were none (and on most failures).
    std::string finalUrl;
    bool ok = false;
    std::string error;
    std::string text;
    /// Of an HTML page, the block its text was read from (HtmlPage::textBlock).
    std::string textBlock;
    std::string title;
    std::string metaDescription;
    std::string canonicalUrl;
    std::string ogTitle;
    std::vector<PageLink> links;
    /// Lower-cased.
    std::string contentType;
    std::size_t bytes = 0;
};

/// A failed capture of `url`.
inline FetchedPage failedPage(std::string url, std::string error)
{
    FetchedPage page;
    page.finalUrl = url;
    page.url = std::move(url);
    page.error = std::move(error);
    return page;
}

} // namespace zornes::tools::web
