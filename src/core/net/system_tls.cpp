#include "core/net/system_tls.hpp"

namespace zornes::net {

namespace asio = boost::asio;

namespace {

std::shared_ptr<asio::ssl::context> buildSystemTlsContext()
{
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    context->set_default_verify_paths();
    context->set_verify_mode(asio::ssl::verify_peer);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
    return context;
}

} // namespace

std::shared_ptr<asio::ssl::context> systemTlsContext()
{
    // A build that throws is tried again by the next call.
    static const std::shared_ptr<asio::ssl::context> context = buildSystemTlsContext();
    return context;
}

} // namespace zornes::net
