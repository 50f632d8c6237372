#pragma once
// The process's one client TLS context that trusts the system's certificate
// store. Reading the store parses every certificate in the system bundle (tens
// of milliseconds), so it is read once and every client that trusts the system
// shares the context; the launch builds it on a pool thread while the display
// opens. It is never changed after it is built, so any thread may use it.

#include <boost/asio/ssl/context.hpp>

#include <memory>

namespace zornes::net {

/// The shared context with peer verification against the system store, built
/// on the first call (a concurrent call waits for that build). Any thread.
std::shared_ptr<boost::asio::ssl::context> systemTlsContext();

} // namespace zornes::net
