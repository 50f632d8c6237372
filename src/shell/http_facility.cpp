#include "shell/http_facility.hpp"

#include <glib.h>

namespace zornes::shell {

namespace {

std::string base64(const std::string& bytes)
{
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out = text;
    g_free(text);
    return out;
}

} // namespace

zornes::Result<HttpRequest> read_fetch_request(const nlohmann::json& args)
{
    HttpRequest request;
    auto url = args.find("url");
    if (url == args.end() || !url->is_string())
        return error_text("http fetch needs a `url` text");
    request.url = url->get<std::string>();
    if (!is_http_url(request.url, false))
        return error_text("url not allowed on the configured scope: " + request.url);
    if (auto method = args.find("method"); method != args.end() && method->is_string())
        request.method = method->get<std::string>();
    if (auto headers = args.find("headers"); headers != args.end()) {
        if (headers->is_object()) {
            for (const auto& [name, value] : headers->items())
                if (value.is_string())
                    request.headers.emplace_back(name, value.get<std::string>());
        } else if (headers->is_array()) {
            for (const auto& pair : *headers)
                if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
                    request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
    }
    if (auto body = args.find("body"); body != args.end() && body->is_string()) {
        request.body = body->get<std::string>();
        request.has_body = true;
    } else if (auto encoded = args.find("bodyBase64"); encoded != args.end() && encoded->is_string()) {
        gsize length = 0;
        guchar* raw = g_base64_decode(encoded->get<std::string>().c_str(), &length);
        request.body.assign(reinterpret_cast<char*>(raw), length);
        g_free(raw);
        request.has_body = true;
    }
    return ok(std::move(request));
}

HttpFacility::HttpFacility(HttpClient& client) : m_client(client) {}

HttpFacility::~HttpFacility()
{
    for (auto& [id, cancellable] : m_running) {
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
    }
}

bool HttpFacility::call(std::string_view operation, const nlohmann::json& args, Reply& reply)
{
    if (operation == "fetch")
        fetch(args, std::move(reply));
    else if (operation == "fetch_cancel")
        reply(cancel(args));
    else
        return false;
    return true;
}

void HttpFacility::fetch(const nlohmann::json& args, Reply reply)
{
    auto request = read_fetch_request(args);
    if (!request) {
        reply(request.error());
        return;
    }
    std::optional<uint64_t> rid;
    if (auto it = args.find("rid"); it != args.end() && it->is_number_unsigned())
        rid = it->get<uint64_t>();
    GCancellable* cancellable = g_cancellable_new();
    if (rid) {
        if (auto old = m_running.find(*rid); old != m_running.end()) {
            g_object_unref(old->second);
            m_running.erase(old);
        }
        m_running[*rid] = G_CANCELLABLE(g_object_ref(cancellable));
    }
    m_client.send(*request, cancellable, [this, rid, cancellable, reply](zornes::Result<HttpResponse> response) {
        if (rid) {
            auto it = m_running.find(*rid);
            if (it != m_running.end() && it->second == cancellable) {
                g_object_unref(it->second);
                m_running.erase(it);
            }
        }
        g_object_unref(cancellable);
        if (!response) {
            reply(response.error());
            return;
        }
        nlohmann::json headers = nlohmann::json::array();
        for (const auto& [name, value] : response->headers)
            headers.push_back({name, value});
        reply(ok(nlohmann::json{{"status", response->status},
                             {"statusText", response->status_text},
                             {"url", response->url},
                             {"headers", headers},
                             {"bodyBase64", base64(response->body)}}));
    });
}

zornes::Result<nlohmann::json> HttpFacility::cancel(const nlohmann::json& args)
{
    auto rid = args.find("rid");
    if (rid == args.end() || !rid->is_number_unsigned())
        return error_text("http fetch_cancel needs the request id `rid`");
    if (auto it = m_running.find(rid->get<uint64_t>()); it != m_running.end())
        g_cancellable_cancel(it->second);
    return ok(nlohmann::json(nullptr));
}

} // namespace zornes::shell
