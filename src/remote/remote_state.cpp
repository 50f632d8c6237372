#include "remote/remote_state.hpp"

#include "remote/lan_address.hpp"

namespace zornes::remote {

RemoteOptions RemoteOptions::system()
{
    RemoteOptions options;
    options.detect_lan_ipv4 = [] { return remote::detect_lan_ipv4(NetworkSource::system()); };
    options.list_lan_ipv4 = []() -> Result<Json> {
        auto choices = remote::list_lan_ipv4(NetworkSource::system());
        if (!choices)
            return choices.error();
        Json list = Json::array();
        for (const LanChoice& choice : *choices)
            list.push_back(choice.to_json());
        return ok(std::move(list));
    };
    return options;
}

Json RunningRemote::status() const
{
    return Json{{"url", url}, {"controller_url", controller_url}, {"ws_url", ws_url}, {"lan_ip", lan_ip}, {"port", port}};
}

} // namespace zornes::remote
