/*
 * Answers the page's update operations by chaining asynchronous requests: the manifest is fetched
 * first, and its version or package address decides what follows. A check ends there, while a
 * download goes on to fetch the package, verify it in memory and write it to the download folder.
 * Both read the feed afresh, so a download does not depend on an earlier check. The reply is
 * copied into the callbacks, and each path through them answers it once.
 */
#include "shell/updater_facility.hpp"

#include "core/foundation/cloexec_file.hpp"
#include "core/foundation/logger.hpp"


namespace zornes::shell {

namespace {

constexpr const char* INSTALL_UNAVAILABLE = "installing updates is not available on this platform";

zornes::Error updater_error(std::string text)
{
    return zornes::Error{"updater", std::move(text)};
}

std::string file_name_of(const std::string& url)
{
    std::string path = url.substr(0, url.find_first_of("?#"));
    std::string name = path.substr(path.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..")
        return "update-package";
    return name;
}

} // namespace

UpdaterFacility::UpdaterFacility(HttpClient& client, UpdaterSettings settings)
    : m_client(client), m_settings(std::move(settings))
{
}

// The reply is moved away only by an operation that starts work. For an unknown operation it is
// left untouched and false is returned, so the caller can still answer.
bool UpdaterFacility::call(std::string_view operation, const nlohmann::json&, Reply& reply)
{
    if (operation == "check")
        check(std::move(reply));
    else if (operation == "download")
        download(std::move(reply), false);
    else if (operation == "download_and_install")
        download(std::move(reply), true);
    else if (operation == "install")
        reply(updater_error(INSTALL_UNAVAILABLE));
    else
        return false;
    return true;
}

// A missing or non-HTTPS feed address calls `done` before this returns; otherwise it runs from the
// client's callback.
void UpdaterFacility::fetch_manifest(ManifestDone done)
{
    if (m_settings.endpoints.empty()) {
        done(updater_error("this build has no update feed"));
        return;
    }
    // Only the first endpoint is asked; later ones are not tried when it fails.
    const std::string& endpoint = m_settings.endpoints.front();
    if (!is_http_url(endpoint, true)) {
        done(updater_error("the update feed is not an HTTPS address"));
        return;
    }
    m_client.send(HttpRequest{endpoint}, nullptr, [done](zornes::Result<HttpResponse> response) {
        if (!response) {
            done(response.error());
            return;
        }
        if (response->status < 200 || response->status > 299) {
            done(updater_error("the update feed answered " + std::to_string(response->status)));
            return;
        }
        done(parse_update_manifest(response->body));
    });
}

void UpdaterFacility::check(Reply reply)
{
    // The callback reads the settings through `this`, so the facility has to outlive the request.
    fetch_manifest([this, reply](zornes::Result<UpdateManifest> manifest) {
        if (!manifest) {
            reply(manifest.error());
            return;
        }
        if (!is_newer_version(manifest->version, m_settings.current_version)) {
            // Null tells the page that nothing newer exists, which keeps "up to date" apart from a
            // failed check.
            reply(ok(nlohmann::json(nullptr)));
            return;
        }
        reply(ok(nlohmann::json{{"available", true},
                             {"currentVersion", m_settings.current_version},
                             {"version", manifest->version},
                             {"notes", manifest->notes},
                             {"date", manifest->pub_date}}));
    });
}

void UpdaterFacility::download(Reply reply, bool then_install)
{
    fetch_manifest([this, reply, then_install](zornes::Result<UpdateManifest> manifest) {
        if (!manifest) {
            reply(manifest.error());
            return;
        }
        // The package's callback runs after this one has returned, so it needs its own copy of the
        // manifest.
        UpdateManifest found = *manifest;
        m_client.send(HttpRequest{found.url}, nullptr, [this, reply, then_install, found](zornes::Result<HttpResponse> response) {
            if (!response) {
                reply(response.error());
                return;
            }
            // The manifest's address was checked for HTTPS when parsed; the address the response
            // reports is checked as well. A 200 from a plain HTTP address is therefore refused,
            // and the message then shows 200.
            if (response->status < 200 || response->status > 299 || !is_http_url(response->url, true)) {
                reply(updater_error("the update package could not be downloaded (" + std::to_string(response->status) + ")"));
                return;
            }
            // Verification comes before any file is touched, so a refused package leaves nothing
            // on disk.
            auto verified = verify_update_package(m_settings.pubkey, found.signature, response->body);
            if (!verified) {
                log::error("[updater]", "refused a downloaded package: {}", verified.error().message);
                reply(verified.error());
                return;
            }
            std::error_code ec;
            // The error code is not read: if the folder cannot be made, opening the file in it
            // fails and is reported below.
            std::filesystem::create_directories(m_settings.download_dir, ec);
            auto path = m_settings.download_dir / file_name_of(found.url);
            CloexecFile out(path, std::ios::out | std::ios::binary | std::ios::trunc);
            out.write(response->body.data(), static_cast<std::streamsize>(response->body.size()));
            // Closing flushes the buffered rest, so the test after it also sees a write that fails
            // only then.
            out.close();
            if (!out) {
                reply(updater_error("could not write " + path.string()));
                return;
            }
            // The verified package is already on disk here and stays there; only the installing is
            // refused.
            if (then_install) {
                reply(updater_error(INSTALL_UNAVAILABLE));
                return;
            }
            reply(ok(nlohmann::json{{"path", path.string()}, {"version", found.version}, {"trustedComment", *verified}}));
        });
    });
}

} // namespace zornes::shell
