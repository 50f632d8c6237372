#include "net_server/constant_time.hpp"

#include <openssl/crypto.h>

namespace zornes::net_server {

bool constant_time_equal(std::string_view given, std::string_view expected)
{
    // The length is not secret: only the token's bytes are compared in constant time.
    if (given.size() != expected.size())
        return false;
    if (expected.empty())
        return true;
    return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

} // namespace zornes::net_server
