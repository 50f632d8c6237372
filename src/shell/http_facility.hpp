#pragma once
// The `http` facility: `fetch` sends a request from page script to any http
// or https address, outside the web view's cross-origin rules, and answers
// {status, statusText, url, headers, bodyBase64}; `fetch_cancel` cancels a
// fetch by the request id `rid` the page gave it. Main thread.

#include "shell/facility.hpp"
#include "shell/http_client.hpp"

#include <cstdint>
#include <map>

namespace zornes::shell {

class HttpFacility : public Facility {
public:
    explicit HttpFacility(HttpClient& client);
    ~HttpFacility() override;

    std::string_view name() const override { return "http"; }
    bool call(std::string_view operation, const nlohmann::json& args, Reply& reply) override;

private:
    void fetch(const nlohmann::json& args, Reply reply);
    zornes::Result<nlohmann::json> cancel(const nlohmann::json& args);

    HttpClient& m_client;
    std::map<uint64_t, GCancellable*> m_running;
};

/// Reads a request from the `fetch` arguments.
zornes::Result<HttpRequest> read_fetch_request(const nlohmann::json& args);

} // namespace zornes::shell
