/*
 * Maps each name to one libsecret item and turns the library's error objects into results. One
 * cancellable is shared by all calls, which is how another thread can interrupt a call that
 * blocks.
 */
#include "core/gateway/keys/secret_service_credential_store.hpp"

#include <libsecret/secret.h>

namespace zornes::gateway {

namespace {

// Items are found by the single attribute "name"; the null entry ends the attribute list. The
// schema is static because libsecret gets a pointer to it on every call.
const SecretSchema* schema()
{
    static const SecretSchema value = {
        "com.zornes.kestrivel.taveo.Secret",
        SECRET_SCHEMA_NONE,
        {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &value;
}

// Takes ownership of `error` and frees it, so the message is copied first and the caller must not
// touch the error afterwards.
Error fromGError(GError* error, const char* what)
{
    std::string message = std::string(what) + ": " + (error && error->message ? error->message : "unknown error");
    if (error)
        g_error_free(error);
    return makeError("credential_store_unavailable", message);
}

} // namespace

SecretServiceCredentialStore::SecretServiceCredentialStore() : m_cancellable(g_cancellable_new()) {}

SecretServiceCredentialStore::~SecretServiceCredentialStore()
{
    g_object_unref(m_cancellable);
}

void SecretServiceCredentialStore::cancelPending()
{
    // The cancellable is never reset, so later calls fail as well, not just the one under way.
    g_cancellable_cancel(m_cancellable);
}

Result<std::optional<std::string>> SecretServiceCredentialStore::read(const std::string& name)
{
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), m_cancellable, &error, "name", name.c_str(), nullptr);
    // The error is checked first because a null secret without an error simply means that nothing
    // is stored.
    if (error)
        return fromGError(error, "Secret Service lookup failed");
    if (!secret)
        return std::optional<std::string>();
    // Copied before the library's buffer is released with its own free function.
    std::string value(secret);
    secret_password_free(secret);
    return std::optional<std::string>(std::move(value));
}

Result<void> SecretServiceCredentialStore::write(const std::string& name, const std::string& secret)
{
    GError* error = nullptr;
    std::string label = "Kestrivel Zornes Taveo: " + name;
    gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                                 m_cancellable, &error, "name", name.c_str(), nullptr);
    if (error || !stored)
        return fromGError(error, "Secret Service store failed");
    return {};
}

Result<void> SecretServiceCredentialStore::remove(const std::string& name)
{
    GError* error = nullptr;
    // The returned flag is ignored on purpose: it is false when no item matched, and removing an
    // absent secret counts as success.
    secret_password_clear_sync(schema(), m_cancellable, &error, "name", name.c_str(), nullptr);
    if (error)
        return fromGError(error, "Secret Service clear failed");
    return {};
}

} // namespace zornes::gateway
