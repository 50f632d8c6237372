#pragma once
// The script injected at document start into the top frame of the app's own
// documents. It holds the per-launch secret in a closure: it defines the two
// channel functions (`invoke(cmd, args, accepted)` and `core(method, params,
// accepted)`, each posting the message with the secret to its handler and
// giving the reply text; a message over LARGE_TEXT is uploaded first, and
// `accepted` is called once the shell holds the message), freezes them and offers them once through
// `window.__zornesTakeChannels`, which the page's channel module calls at load
// and which removes itself. No global holds the secret. It also publishes the
// stored theme (`window.__zornesBoot`, frozen) and routes `_blank` links with
// outside addresses to the link opener. It does nothing in a document that is
// no longer loading or that it already ran in. Any thread.

#include <optional>
#include <string>

namespace zornes::shell {

/// `theme` other than "dark" or "light" is written as null.
std::string build_boot_script(const std::string& secret, const std::optional<std::string>& theme);

} // namespace zornes::shell
