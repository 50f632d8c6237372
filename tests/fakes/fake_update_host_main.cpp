// A stand-alone fake update host for the end-to-end update checks: the
// installer's headers at the installer address of this platform (an old
// Last-Modified, so only the manifest can announce a build), the manifest
// naming a newer version at /Installers/zornes-latest.json, and its minisign
// signature beside it, made with a key pair created at start. Prints the port
// on the first line and the public key (Base64 of its key file) on the second.
// With --bad-signature the manifest is signed by another key. Runs until
// SIGINT or SIGTERM.
//
//   zornes-fake-update-host [--bad-signature] [--version 0.1.16]

#include "fakes/fake_provider.hpp"
#include "fakes/minisign_test_key.hpp"
#include "core/updates/update_feed.hpp"

#include <csignal>
#include <cstring>
#include <iostream>
#include <thread>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int)
{
    g_stop = 1;
}
} // namespace

int main(int argc, char** argv)
{
    using namespace zornes::fakes;
    bool badSignature = false;
    std::string version = "0.1.16";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bad-signature") == 0)
            badSignature = true;
        else if (std::strcmp(argv[i], "--version") == 0 && i + 1 < argc)
            version = argv[++i];
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    MinisignTestKey key;
    MinisignTestKey stranger;
    const std::string manifest = R"({"version":")" + version +
                                 R"(","url":"https://updates.invalid)" + std::string(zornes::updates::INSTALLER_PATH) +
                                 R"(","signature":"unused","notes":"A test build."})";
    const std::string signature = (badSignature ? stranger : key).sign(manifest);

    FakeProvider server;
    server.setResponder([&](const RecordedRequest& request) {
        if (request.path == zornes::updates::INSTALLER_PATH) {
            ScriptedResponse head = ScriptedResponse::text(200, "");
            head.framing = Framing::CloseDelimited;
            head.headers = {{"Last-Modified", "Thu, 01 Jan 2026 00:00:00 GMT"}, {"ETag", "\"e2e-build\""}};
            return head;
        }
        if (request.path == "/Installers/zornes-latest.json")
            return ScriptedResponse::text(200, manifest, {{"Content-Type", "application/json"}});
        if (request.path == "/Installers/zornes-latest.json.minisig")
            return ScriptedResponse::text(200, signature);
        return ScriptedResponse::text(404, "not here");
    });
    std::cout << server.port() << "\n" << key.public_base64() << std::endl;
    size_t logged = 0;
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto requests = server.requests();
        for (; logged < requests.size(); ++logged)
            std::cerr << requests[logged].method << " " << requests[logged].target << std::endl;
    }
    return 0;
}
