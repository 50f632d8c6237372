#include "shell/boot_script.hpp"

#include <nlohmann/json.hpp>

namespace zornes::shell {

std::string build_boot_script(const std::string& secret, const std::optional<std::string>& theme)
{
    constexpr auto REPLACE = nlohmann::json::error_handler_t::replace;
    nlohmann::json chosen = theme && (*theme == "dark" || *theme == "light") ? nlohmann::json(*theme) : nullptr;
    // The message opening with the secret, as JSON text: `{"secret":"...",`.
    std::string opening = "{\"secret\":" + nlohmann::json(secret).dump(-1, ' ', false, REPLACE) + ",";
    // Everything the channel functions use is taken now, before any page script
    // runs, so that nothing a page script replaces later (JSON.stringify, the
    // handlers' postMessage, Object.prototype.toJSON) ever sees the secret.
    // WebKit also runs a newly added script in the document already shown; only
    // a document that is still loading, once, gets the channels, before any of
    // its own scripts could take them.
    return "(() => {\n"
           "  const ran = Symbol.for('zornes.boot');\n"
           "  if (document.readyState !== 'loading' || document[ran]) return;\n"
           "  Object.defineProperty(document, ran, {value: true});\n"
           "  const opening = " + nlohmann::json(opening).dump(-1, ' ', false, REPLACE) + ";\n"
           "  const stringify = JSON.stringify;\n"
           "  const freeze = Object.freeze;\n"
           "  const handlers = window.webkit && window.webkit.messageHandlers;\n"
           "  const poster = (name) => {\n"
           "    const handler = handlers && handlers[name];\n"
           "    return handler ? handler.postMessage.bind(handler) : null;\n"
           "  };\n"
           "  const postInvoke = poster('invoke');\n"
           "  const postCore = poster('core');\n"
           "  const json = (value) => stringify(value === undefined ? {} : value) ?? 'null';\n"
           "  const channels = freeze({\n"
           "    invoke: freeze((cmd, args) => postInvoke(opening + '\"cmd\":' + json(cmd) + ',\"args\":' + json(args) + '}')),\n"
           "    core: freeze((method, params) => postCore(opening + '\"method\":' + json(method) + ',\"params\":' + json(params) + '}')),\n"
           "  });\n"
           "  Object.defineProperty(window, '__zornesTakeChannels', {\n"
           "    configurable: true,\n"
           "    value: () => {\n"
           "      delete window.__zornesTakeChannels;\n"
           "      return channels;\n"
           "    },\n"
           "  });\n"
           "  window.__zornesBoot = freeze({theme: " + chosen.dump() + "});\n"
           "  document.addEventListener('click', (event) => {\n"
           "    if (event.defaultPrevented || !(event.target instanceof Element)) return;\n"
           "    const link = event.target.closest('a');\n"
           "    if (!link || link.target !== '_blank' || !link.getAttribute('href')) return;\n"
           "    const address = link.href;\n"
           "    if (!/^(https?:\\/\\/|mailto:|tel:)/i.test(address)) return;\n"
           "    event.preventDefault();\n"
           "    channels.invoke('shell|open', {url: address});\n"
           "  }, true);\n"
           "})();\n";
}

} // namespace zornes::shell
