#pragma once
// The hidden web views that print PDFs and render HTML for the fitness
// checks: made of the caller's web context, network
// session, settings and content policy, held by a sunk reference, and bound to
// the navigation rule that lets only their own document load. Main thread.

#include "shell/gobject_ptr.hpp"
#include "shell/offscreen_view_policy.hpp"

#include <webkit/webkit.h>

namespace zornes::shell {

/// A new hidden view; its navigations are decided by `decide_own_document_only` with `framed`.
GObjectPtr<WebKitWebView> make_hidden_web_view(WebKitWebContext* context, WebKitNetworkSession* session,
                                               WebKitSettings* settings, const char* content_policy,
                                               FramedDocuments framed);

} // namespace zornes::shell
