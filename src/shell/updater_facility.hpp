#pragma once
// The `updater` facility: `check` reads the configured feed's manifest over
// HTTPS; `download` fetches the package the manifest names and keeps it only
// when its minisign signature verifies against the key built into the program
// (never a key from the feed). Installing a package is not available on this
// platform: `install` and `download_and_install` say so after verifying.
// Main thread.

#include "shell/facility.hpp"
#include "shell/http_client.hpp"
#include "shell/update_manifest.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace zornes::shell {

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string current_version;
    std::filesystem::path download_dir;
};

class UpdaterFacility : public Facility {
public:
    UpdaterFacility(HttpClient& client, UpdaterSettings settings);

    std::string_view name() const override { return "updater"; }
    bool call(std::string_view operation, const nlohmann::json& args, Reply& reply) override;

private:
    using ManifestDone = std::function<void(zornes::Result<UpdateManifest>)>;
    void fetch_manifest(ManifestDone done);
    void check(Reply reply);
    void download(Reply reply, bool then_install);

    HttpClient& m_client;
    UpdaterSettings m_settings;
};

} // namespace zornes::shell
