#pragma once
// The `shell` facility: `open` hands an address that matches the configured
// pattern to the system's default handler (browser, mail, telephone) through
// GIO, never through a command line. Main thread.

#include "shell/facility.hpp"
#include "shell/link_pattern.hpp"

#include <functional>
#include <optional>
#include <string>

namespace zornes::shell {

/// Starts the default handler of `uri`; `done` gets an error text or nothing.
using UriLauncher = std::function<void(const std::string& uri, std::function<void(std::optional<std::string>)> done)>;

/// GIO's default-handler launch.
UriLauncher default_uri_launcher();

class LinkOpener : public Facility {
public:
    LinkOpener(const LinkPattern& pattern, UriLauncher launcher);

    std::string_view name() const override { return "shell"; }
    bool call(std::string_view operation, const nlohmann::json& args, Reply& reply) override;

    /// Opens an address the pattern admits; false (and nothing opened) otherwise.
    bool open(const std::string& uri, std::function<void(std::optional<std::string>)> done);

private:
    const LinkPattern& m_pattern;
    UriLauncher m_launcher;
};

} // namespace zornes::shell
