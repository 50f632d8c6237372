#pragma once
// What a window does with a navigation or a new-window request: the app's own
// `zornes:` documents (never a produced file's "zornes://files/" address), a
// frame's "about:blank" and the "about:srcdoc" of a
// sandboxed preview load; an outside address that the link opener accepts and
// that the user asked for (a click) goes to the system's handler; everything
// else is refused, `data:` and `blob:` documents included. Any thread.

#include "shell/link_pattern.hpp"

#include <string_view>

namespace zornes::shell {

enum class NavigationDecision { Load, OpenExternally, Refuse };

enum class NavigationKind { Navigation, NewWindow };

NavigationDecision decide_navigation(std::string_view uri, NavigationKind kind, bool user_gesture,
                                     const LinkPattern& links);

/// True for an address of the app's own scheme ("zornes:").
bool is_app_uri(std::string_view uri);

/// True for one of the app's own pages ("zornes://app/..."), the only documents that get the
/// page channels; a produced file or a preview document is not one.
bool is_app_document_uri(std::string_view uri);

} // namespace zornes::shell
