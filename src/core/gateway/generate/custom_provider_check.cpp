// Reaching a custom provider once, for the settings dialog.
#include "core/gateway/generate/custom_provider_check.hpp"

#include <exception>

namespace zornes::gateway {

// Turns the outcome of a single request into a verdict and a sentence, with a std::exception from
// the fetch reported as a message while ok stays false.
boost::asio::awaitable<CustomProviderCheck> testCustomProvider(net::HttpClient& http, CustomProvider provider)
{
    std::string base = provider.baseUrl;
    // A base ending in "v1//" is cut to "v1", giving "v1/models"; an empty base ends the loop at
    // once.
    while (base.ends_with('/'))
        base.pop_back();
    net::HttpRequest request;
    request.url = base + "/models";
    request.headers.emplace_back("Content-Type", "application/json");
    if (provider.apiKey && !provider.apiKey->empty())
        request.headers.emplace_back("Authorization", "Bearer " + *provider.apiKey);

    CustomProviderCheck check;
    try {
        net::HttpResponse response = co_await http.fetch(std::move(request));
        check.ok = response.ok();
        check.message = check.ok ? "Reached " + base + " (" + std::to_string(response.status) + ")."
                                 : "Server responded " + std::to_string(response.status) + " " +
                                       response.statusText + ".";
    } catch (const std::exception& error) {
        // An exception with empty text gets a fixed sentence, so the message is not blank.
        check.message = *error.what() ? error.what() : "Request failed.";
    }
    co_return check;
}

} // namespace zornes::gateway
