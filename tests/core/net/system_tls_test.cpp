// The shared system TLS context: one context for every caller and thread,
// verifying peers against the system store, and the one a default client uses.
#include "core/net/http_client.hpp"
#include "core/net/system_tls.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zornes::net {
namespace {

namespace asio = boost::asio;

TEST(SystemTls, EveryCallerAndThreadGetsTheOneContext)
{
    constexpr int THREADS = 8;
    std::vector<asio::ssl::context*> seen(THREADS, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&seen, i] { seen[i] = systemTlsContext().get(); });
    for (auto& thread : threads)
        thread.join();
    ASSERT_NE(seen[0], nullptr);
    for (auto* context : seen)
        EXPECT_EQ(context, seen[0]);
    EXPECT_EQ(systemTlsContext().get(), seen[0]);
}

TEST(SystemTls, VerifiesPeersAgainstTheSystemStore)
{
    SSL_CTX* context = systemTlsContext()->native_handle();
    EXPECT_EQ(SSL_CTX_get_verify_mode(context), SSL_VERIFY_PEER);
    EXPECT_EQ(SSL_CTX_get_options(context) & SSL_OP_NO_TLSv1_1, SSL_OP_NO_TLSv1_1);
    // The system bundle was read into the store.
    EXPECT_GT(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context))), 0);
}

TEST(SystemTls, AClientWithoutATrustOfItsOwnUsesTheSharedContext)
{
    asio::io_context io;
    HttpClient first(io.get_executor());
    HttpClient second(io.get_executor());
    EXPECT_EQ(first.tls(), systemTlsContext());
    EXPECT_EQ(second.tls(), first.tls());
}

} // namespace
} // namespace zornes::net
