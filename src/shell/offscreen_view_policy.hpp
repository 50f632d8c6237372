#pragma once
// The navigation rule of the hidden web views (PDF printing, HTML fitness
// renders): only their own document loads (about:blank, and about:srcdoc for
// a framed document when asked); links, refreshes and new windows are refused.
// Main thread.

#include <webkit/webkit.h>

namespace zornes::shell {

enum class FramedDocuments { Refused, Allowed };

/// Decides one policy request of a hidden view; always handles it (TRUE).
gboolean decide_own_document_only(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, FramedDocuments framed);

} // namespace zornes::shell
