#include "shell/offscreen_view_policy.hpp"

#include <string_view>

namespace zornes::shell {

gboolean decide_own_document_only(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, FramedDocuments framed)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string_view target = uri ? uri : "";
        if (target == "about:blank" || (framed == FramedDocuments::Allowed && target == "about:srcdoc")) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

} // namespace zornes::shell
