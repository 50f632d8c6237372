#include "shell/boot_script.hpp"

#include "shell/page_transfers.hpp"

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
           "  const upload = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;\n"
           // A large message goes as the body of a POST, and the message names what the shell kept
           // of it; `accepted` is told once the shell has the message, at once for any other.
           "  const send = (post, text, accepted) => {\n"
           "    const done = typeof accepted === 'function' ? accepted : () => {};\n"
           "    if (text.length <= " + std::to_string(LARGE_TEXT) + " || !upload) {\n"
           "      try { return post(text); } finally { done(); }\n"
           "    }\n"
           "    return upload(" + nlohmann::json(std::string(TRANSFER_ORIGIN) + std::string(UPLOAD_PATH)).dump() + ", {method: 'POST', body: text, cache: 'no-store'})\n"
           "      .then((response) => {\n"
           "        if (!response.ok) throw new Error('the shell refused the upload (' + response.status + ')');\n"
           "        return response.json();\n"
           "      })\n"
           "      .then((kept) => {\n"
           "        try { return post(opening + '\"upload\":' + json(String(kept.upload)) + '}'); } finally { done(); }\n"
           "      }, (error) => {\n"
           "        done();\n"
           "        throw new Error('the message could not be uploaded: ' + (error && error.message ? error.message : String(error)));\n"
           "      });\n"
           "  };\n"
           "  const channels = freeze({\n"
           "    invoke: freeze((cmd, args, accepted) => send(postInvoke, opening + '\"cmd\":' + json(cmd) + ',\"args\":' + json(args) + '}', accepted)),\n"
           "    core: freeze((method, params, accepted) => send(postCore, opening + '\"method\":' + json(method) + ',\"params\":' + json(params) + '}', accepted)),\n"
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
