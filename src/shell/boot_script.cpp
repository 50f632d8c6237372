#include "shell/boot_script.hpp"

#include <nlohmann/json.hpp>

namespace zornes::shell {

std::string build_boot_script(const std::string& secret, const std::optional<std::string>& theme)
{
    nlohmann::ordered_json boot = {{"secret", secret}, {"theme", nullptr}};
    if (theme && (*theme == "dark" || *theme == "light"))
        boot["theme"] = *theme;
    std::string literal = boot.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return "(() => {\n"
           "  const boot = " + literal + ";\n"
           "  window.__zornesBoot = boot;\n"
           "  document.addEventListener('click', (event) => {\n"
           "    if (event.defaultPrevented || !(event.target instanceof Element)) return;\n"
           "    const link = event.target.closest('a');\n"
           "    if (!link || link.target !== '_blank' || !link.getAttribute('href')) return;\n"
           "    const address = link.href;\n"
           "    if (!/^(https?:\\/\\/|mailto:|tel:)/i.test(address)) return;\n"
           "    event.preventDefault();\n"
           "    window.webkit.messageHandlers.invoke.postMessage(\n"
           "      JSON.stringify({secret: boot.secret, cmd: 'shell|open', args: {url: address}}));\n"
           "  }, true);\n"
           "})();\n";
}

} // namespace zornes::shell
