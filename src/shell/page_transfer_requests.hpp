#pragma once
// Serves the page channels' transfers on the app's scheme (see
// page_transfers.hpp): a GET of "zornes://app/.channel/answer/<token>" gives
// the kept answer or event once; a POST to "zornes://app/.channel/upload" reads its
// body without holding the window's thread, keeps it when it opens with this
// launch's secret and answers {"upload":"<token>"}. Only the app's own page
// is served; anything else is refused and logged. Main thread.

#include "shell/page_transfers.hpp"

#include <webkit/webkit.h>

#include <memory>
#include <string>

namespace zornes::shell {

/// Answers `request` when it names a transfer; false when it names none.
bool serve_page_transfer(WebKitURISchemeRequest* request, const std::shared_ptr<PageTransfers>& transfers,
                         const std::string& secret);

} // namespace zornes::shell
