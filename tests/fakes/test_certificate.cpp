/*
 * Builds a self-signed X.509 certificate and its P-256 key with OpenSSL and hands both back as PEM
 * text. The key, the certificate and the helpers' temporary objects sit in owning pointers, so
 * they are still freed when a later step throws. Names, dates and extensions are filled in before
 * signing, because the signature covers them.
 */
#include "fakes/test_certificate.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace zornes::fakes {

namespace {

// `Free` must return void, which is why the BIO below is released with BIO_free_all and not with
// BIO_free, which returns an int.
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, decltype([](T* p) { Free(p); })>;

// Fits only calls that report success as exactly 1; X509_sign returns the signature's length, so
// it is tested on its own.
void check(int ok, const char* what)
{
    if (ok != 1)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

void addExtension(X509* certificate, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    Owned<X509_EXTENSION, X509_EXTENSION_free> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    if (!extension)
        throw std::runtime_error("test certificate: extension " + value);
    // X509_add_ext stores a copy, so `extension` still frees its own object.
    check(X509_add_ext(certificate, extension.get(), -1), "add extension");
}

std::string pemOf(const std::function<int(BIO*)>& write)
{
    Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    check(write(bio.get()), "write PEM");
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so the text is copied out before `bio` is freed.
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

} // namespace

TestCertificate makeSelfSignedCertificate(const std::vector<std::string>& dnsNames,
                                          const std::vector<std::string>& ipAddresses)
{
    Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
    if (!key)
        throw std::runtime_error("test certificate: key");
    Owned<X509, X509_free> certificate(X509_new());
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    check(X509_set_version(certificate.get(), 2), "version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1), "serial");
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
    check(X509_set_pubkey(certificate.get(), key.get()), "public key");
    X509_NAME* name = X509_get_subject_name(certificate.get());
    std::string commonName = dnsNames.empty() ? "loopback test" : dnsNames.front();
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                     -1, -1, 0),
          "subject");
    check(X509_set_issuer_name(certificate.get(), name), "issuer");
    std::string alternatives;
    for (const auto& dns : dnsNames)
        alternatives += (alternatives.empty() ? "DNS:" : ",DNS:") + dns;
    for (const auto& ip : ipAddresses)
        alternatives += (alternatives.empty() ? "IP:" : ",IP:") + ip;
    addExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    if (!alternatives.empty())
        addExtension(certificate.get(), NID_subject_alt_name, alternatives);
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0)
        throw std::runtime_error("test certificate: sign");

    TestCertificate out;
    out.certificatePem = pemOf([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); });
    out.privateKeyPem = pemOf([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return out;
}

} // namespace zornes::fakes
