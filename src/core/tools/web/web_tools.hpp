#pragma once
// The agent tools `web_search` and `web_fetch` over the web retrieval
// service. Both report failure in their result ({ok: false, error}) and never
// throw for a web failure. Core thread only.

#include "core/foundation/json.hpp"
#include "core/foundation/sources.hpp"
#include "core/tools/tool_operation.hpp"

#include <boost/asio/awaitable.hpp>

namespace zornes::tools {

namespace web {
class WebRetrievalService;
}

/// The characters of a fetched page's text handed to the model.
inline constexpr int64_t WEB_FETCH_TEXT_LIMIT = 16'000;

/// `web_search`: {query, maxResults} → {ok, results: [{url, title, snippet, domain, score, authority}], error?}.
/// A cancelled `signal` ends the search at once.
boost::asio::awaitable<Json> runWebSearch(web::WebRetrievalService& service, Json payload, int currentYear,
                                          CancelSignal signal);
/// `web_fetch`: {url, timeoutMs} → {ok, url, finalUrl, title, canonicalUrl, text, textBlock, error}.
boost::asio::awaitable<Json> runWebFetch(web::WebRetrievalService& service, Json payload, CancelSignal signal);

/// Adds `web_search` and `web_fetch` to the operations table.
void addWebTools(ToolOperations& operations, web::WebRetrievalService& service, Sources sources);

} // namespace zornes::tools
