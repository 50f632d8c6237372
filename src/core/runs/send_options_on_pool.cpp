/*
 * Runs the option parsing and the attachment block's making as one worker job, which the calling
 * coroutine awaits.
 */
#include "core/runs/send_options_on_pool.hpp"

#include "core/foundation/method_params.hpp"
#include "core/runs/composer_attachments.hpp"

namespace zornes::runs {

boost::asio::awaitable<SendOptions> readSendOptionsOnPool(core::WorkerPool& pool, Json params)
{
    // The job owns the moved `params`, so it needs nothing from the caller's frame.
    auto reading = pool.run([params = std::move(params)] {
        SendOptions options = sendOptionsFromJson(core::optionalObject(params, "options").value_or(Json(nullptr)));
        options.attachmentBlock = attachmentBlockOf(options.attachments);
        return options;
    });
    SendOptions options = co_await std::move(reading);
    co_return options;
}

} // namespace zornes::runs
