#include "core/net/http_client.hpp"
#include "core/net/system_tls.hpp"

#include "fakes/fake_provider.hpp"
#include "fakes/run_async.hpp"
#include "fakes/test_certificate.hpp"

#include <boost/asio/ssl.hpp>

#include <gtest/gtest.h>

namespace zornes::net {
namespace {

using fakes::FakeProvider;
using fakes::ScriptedResponse;
using fakes::makeSelfSignedCertificate;
using fakes::runAsync;
namespace asio = boost::asio;

std::shared_ptr<asio::ssl::context> trusting(const fakes::TestCertificate& certificate)
{
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    context->add_certificate_authority(asio::buffer(certificate.certificatePem));
    context->set_verify_mode(asio::ssl::verify_peer);
    return context;
}

TEST(HttpClientTls, VerifiesTheCertificateAndTheHostNameAndSendsSni)
{
    auto forLoopback = makeSelfSignedCertificate({"localhost"}, {"127.0.0.1"});
    auto forElsewhere = makeSelfSignedCertificate({"elsewhere.example"}, {});
    struct Case {
        const char* name;
        const fakes::TestCertificate& served;
        std::shared_ptr<asio::ssl::context> trust;
        const char* host;
        bool accepted;
        std::string sni;
    };
    const Case cases[] = {
        {"trusted, IP in the certificate", forLoopback, trusting(forLoopback), "127.0.0.1", true, ""},
        {"trusted, name in the certificate, SNI sent", forLoopback, trusting(forLoopback), "localhost", true, "localhost"},
        {"self-signed against the system store", forLoopback, systemTlsContext(), "127.0.0.1", false, ""},
        {"trusted but for another host", forElsewhere, trusting(forElsewhere), "127.0.0.1", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProvider fake(c.served);
        fake.enqueue("/secure", ScriptedResponse::text(200, "private"));
        std::string url = "https://" + std::string(c.host) + ":" + std::to_string(fake.port()) + "/secure";
        try {
            std::string body = runAsync([&](auto executor) -> asio::awaitable<std::string> {
                HttpClient client(executor, c.trust);
                HttpRequest request{.url = url};
                auto response = co_await client.fetch(request);
                co_return co_await response.text();
            });
            EXPECT_TRUE(c.accepted);
            EXPECT_EQ(body, "private");
            ASSERT_EQ(fake.requestCount(), 1u);
            EXPECT_EQ(fake.requests()[0].tlsServerName, c.sni);
        } catch (const NetworkError& e) {
            EXPECT_FALSE(c.accepted) << e.what();
            EXPECT_EQ(e.failure(), NetworkFailure::Connect);
            EXPECT_EQ(fake.requestCount(), 0u);
        }
    }
}

} // namespace
} // namespace zornes::net
