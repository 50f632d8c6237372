/*
 * Builds a web view from the given context, session, settings and content policy, and passes its
 * policy decisions to decide_own_document_only.
 */
#include "shell/hidden_web_view.hpp"

namespace zornes::shell {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer framed)
{
    return decide_own_document_only(decision, type, static_cast<FramedDocuments>(GPOINTER_TO_INT(framed)));
}

} // namespace

GObjectPtr<WebKitWebView> make_hidden_web_view(WebKitWebContext* context, WebKitNetworkSession* session,
                                               WebKitSettings* settings, const char* content_policy,
                                               FramedDocuments framed)
{
    // Context, session and content policy are construct-only properties, so they cannot be set
    // afterwards.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session,
                                              "settings", settings, "default-content-security-policy", content_policy,
                                              nullptr));
    // A new widget has a floating reference; sinking it makes it the holder's own, so the view
    // lives without a parent.
    auto owned = GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
    // The enum value itself travels in the pointer, so there is nothing to free.
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), GINT_TO_POINTER(static_cast<int>(framed)));
    return owned;
}

} // namespace zornes::shell
