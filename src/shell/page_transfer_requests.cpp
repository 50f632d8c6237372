/*
 * Moves large texts between a page and the core over the app's scheme. A request is matched by
 * address, then by where it comes from, and last by path and method, which lead either to handing
 * out a kept text or to reading an upload. An upload is a heap object that passes from one
 * asynchronous read to the next until the body ends, fails or grows too large. Kept texts and
 * finished uploads both live in the shared PageTransfers.
 */
#include "shell/page_transfer_requests.hpp"

#include "core/foundation/logger.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/page_message.hpp"
#include "shell/scheme_response.hpp"

#include <libsoup/soup.h>

#include <cstring>
#include <vector>

namespace zornes::shell {

namespace {

constexpr const char* APP_PAGE_ORIGIN = "zornes://app";
// One MiB for each chunk, so an upload of the full MAX_UPLOAD of 512 MiB fills 512 of them.
constexpr std::size_t READ_CHUNK = std::size_t{1} << 20;

/// True when the request comes from a view showing one of the app's own pages, and from that
/// page's origin when it names one (a preview frame's origin is none of the app's).
bool from_app_page(WebKitURISchemeRequest* request)
{
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* shown = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!shown || !is_app_document_uri(shown))
        return false;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    // A request without an Origin header passes on the view's address alone.
    return !origin || std::strcmp(origin, APP_PAGE_ORIGIN) == 0;
}

// The reason goes to the log only; the page is told no more than "refused".
void refuse(WebKitURISchemeRequest* request, const std::string& why)
{
    log::warn("[shell]", "refused a page transfer: {}", why);
    finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "refused");
}

void serve_answer(WebKitURISchemeRequest* request, PageTransfers& transfers, std::string_view token)
{
    // Taking removes the text, so a second GET with the same token ends in the refusal below.
    auto text = transfers.fetches.take(token);
    if (!text) {
        refuse(request, "nothing is kept under that token (unknown, already fetched or dropped)");
        return;
    }
    // The bytes stay with the kept text until the response is done with them.
    auto* held = new std::shared_ptr<const std::string>(std::move(text));
    // `held` is a heap copy of the shared pointer, deleted by the free function when the last
    // reference to the bytes goes; the unref below drops only this function's own.
    GBytes* bytes = g_bytes_new_with_free_func(
        (*held)->data(), (*held)->size(),
        [](gpointer owned) { delete static_cast<std::shared_ptr<const std::string>*>(owned); }, held);
    finish_with_bytes(request, bytes, "application/json; charset=utf-8", {{"Cache-Control", "no-store"}});
    g_bytes_unref(bytes);
}

/// One upload being read from its body on the main loop, a chunk at a time; the chunks are
/// joined by the reader thread when it takes the upload, so the window's thread never copies it.
struct UploadRead {
    // Shared, so that the request outlives the handler that started the read.
    GObjectPtr<WebKitURISchemeRequest> request;
    GObjectPtr<GInputStream> body;
    std::shared_ptr<PageTransfers> transfers;
    std::string secret;
    /// Chunks of READ_CHUNK bytes; the last one filled up to `filled`.
    std::vector<std::string> chunks;
    // Starts as full so that the first read_next() adds the first chunk.
    std::size_t filled = READ_CHUNK;
    std::size_t size = 0;

    // Continues in the last chunk until it is full, since a read may bring less than was asked.
    // After 300000 bytes in a new chunk, the next read asks for 1048576 - 300000 = 748576 bytes
    // and writes behind them.
    void read_next()
    {
        if (filled == READ_CHUNK) {
            chunks.emplace_back(READ_CHUNK, '\0');
            filled = 0;
        }
        // The pending read owns this object through the bare pointer; on_read takes it back.
        g_input_stream_read_async(body.get(), chunks.back().data() + filled, READ_CHUNK - filled, G_PRIORITY_DEFAULT,
                                  nullptr, &UploadRead::on_read, this);
    }

    static void on_read(GObject* stream, GAsyncResult* result, gpointer data)
    {
        // Owned again from here, so each return below frees the upload, except the one after
        // release(), which hands it to the next read.
        std::unique_ptr<UploadRead> read(static_cast<UploadRead*>(data));
        GError* error = nullptr;
        const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, &error);
        if (got < 0) {
            log::warn("[shell]", "reading an upload failed: {}", error->message);
            finish_with_error(read->request.get(), G_IO_ERROR_FAILED, "the upload could not be read");
            g_error_free(error);
            return;
        }
        if (got > 0) {
            read->filled += static_cast<std::size_t>(got);
            read->size += static_cast<std::size_t>(got);
            // Checked after every read, so an oversized body is dropped early; exactly MAX_UPLOAD
            // bytes still pass.
            if (read->size > MAX_UPLOAD) {
                refuse(read->request.get(), "the upload is larger than " + std::to_string(MAX_UPLOAD) + " bytes");
                return;
            }
            read.release()->read_next();
            return;
        }
        // Zero bytes read means the body has ended.
        read->finish();
    }

    void finish()
    {
        // Cuts the unused zero bytes off the last chunk. A body of exactly 2 MiB ends with a third
        // chunk of size 0, because the full second one made read_next() add another; an empty body
        // leaves a single empty chunk.
        chunks.back().resize(filled);
        if (!opens_with_secret(chunks.front(), secret)) {
            refuse(request.get(), "the upload holds no page secret or a wrong one");
            return;
        }
        // The chunks are moved out unjoined, and the token that keep() returns is all the page
        // gets back.
        const std::string answer = "{\"upload\":\"" + transfers->uploads.keep(std::move(chunks)) + "\"}";
        GBytes* bytes = g_bytes_new(answer.data(), answer.size());
        finish_with_bytes(request.get(), bytes, "application/json; charset=utf-8", {{"Cache-Control", "no-store"}});
        g_bytes_unref(bytes);
    }
};

void receive_upload(WebKitURISchemeRequest* request, const std::shared_ptr<PageTransfers>& transfers,
                    const std::string& secret)
{
    auto body = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!body) {
        refuse(request, "the upload has no body");
        return;
    }
    auto* read = new UploadRead{GObjectPtr<WebKitURISchemeRequest>::share(request), std::move(body), transfers, secret};
    read->read_next();
}

} // namespace

// True means that the request has been dealt with, also by a refusal, so the caller must not try
// other handlers; only an address outside TRANSFER_ORIGIN gives false.
bool serve_page_transfer(WebKitURISchemeRequest* request, const std::shared_ptr<PageTransfers>& transfers,
                         const std::string& secret)
{
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri.starts_with(TRANSFER_ORIGIN))
        return false;
    if (!from_app_page(request)) {
        refuse(request, "not from the app's own page");
        return true;
    }
    std::string_view rest = uri.substr(TRANSFER_ORIGIN.size());
    std::string_view method = webkit_uri_scheme_request_get_http_method(request);
    if (rest.starts_with(ANSWER_PATH) && method == "GET")
        serve_answer(request, *transfers, rest.substr(ANSWER_PATH.size()));
    else if (rest == UPLOAD_PATH && method == "POST")
        receive_upload(request, transfers, secret);
    else
        refuse(request, "no such transfer: " + std::string(method) + " " + std::string(rest));
    return true;
}

} // namespace zornes::shell
