#include "remote/remote_state.hpp"

#include "remote/lan_address.hpp"

namespace zornes::remote {

RemoteOptions RemoteOptions::system()
{
    RemoteOptions options;
    options.detect_lan_ipv4 = [] { return remote::detect_lan_ipv4(NetworkSource::system()); };
    return options;
}

Json RunningRemote::status() const
{
    return Json{{"url", url}, {"controller_url", controller_url}, {"ws_url", ws_url}, {"lan_ip", lan_ip}, {"port", port}};
}

} // namespace zornes::remote
