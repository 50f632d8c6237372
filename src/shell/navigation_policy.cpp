#include "shell/navigation_policy.hpp"

namespace zornes::shell {

namespace {

bool starts_with_ci(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

} // namespace

bool is_app_uri(std::string_view uri)
{
    return starts_with_ci(uri, "zornes:");
}

bool is_app_document_uri(std::string_view uri)
{
    return starts_with_ci(uri, "zornes://app/");
}

NavigationDecision decide_navigation(std::string_view uri, NavigationKind kind, bool user_gesture,
                                     const LinkPattern& links)
{
    if (kind == NavigationKind::Navigation) {
        // A produced file is model-made content: it is shown inside the page, never as a document.
        if (is_app_uri(uri) && !starts_with_ci(uri, "zornes://files/"))
            return NavigationDecision::Load;
        // A frame's empty first document, and the inline documents of the page's
        // sandboxed previews. The policy decision does not tell a frame's sandbox
        // flags, so `data:` and `blob:` documents, which the page never uses and
        // which would run with the page's origin in a frame without a sandbox,
        // never load.
        if (uri == "about:blank" || uri == "about:srcdoc")
            return NavigationDecision::Load;
    }
    if (user_gesture && links.matches(uri))
        return NavigationDecision::OpenExternally;
    return NavigationDecision::Refuse;
}

} // namespace zornes::shell
