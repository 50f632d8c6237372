/*
 * Exposes the preview store to the page as two methods, whose handlers share ownership of the
 * store and turn a refused document into an error the page can show.
 */
#include "core/artifacts/preview_methods.hpp"

#include "core/foundation/method_params.hpp"

#include <fmt/format.h>

namespace zornes::artifacts {

namespace asio = boost::asio;

void installPreviewMethods(core::MethodRegistry& methods, std::shared_ptr<PreviewDocuments> documents)
{
    methods.add("previews.open", [documents](Json params) -> asio::awaitable<Json> {
        std::string html = core::requireText(params, "html", core::EmptyText::Allowed);
        // Read before the move below, because the error message still needs it.
        std::size_t size = html.size();
        auto address = documents->open(std::move(html));
        if (!address)
            throw CoreError("too_large", fmt::format("The page is too large to preview ({} bytes).", size));
        co_return Json{{"url", *address}};
    });
    methods.add("previews.close", [documents](Json params) -> asio::awaitable<Json> {
        co_return Json{{"closed", documents->close(core::requireText(params, "url"))}};
    });
}

} // namespace zornes::artifacts
