#pragma once
// A self-signed certificate made at run time for loopback TLS tests: its PEM
// text and private key, naming the given DNS names and IP addresses.

#include <string>
#include <vector>

namespace zornes::fakes {

struct TestCertificate {
    std::string certificatePem;
    std::string privateKeyPem;
};

/// A P-256 key and a certificate valid from an hour ago for a day.
TestCertificate makeSelfSignedCertificate(const std::vector<std::string>& dnsNames,
                                          const std::vector<std::string>& ipAddresses);

} // namespace zornes::fakes
