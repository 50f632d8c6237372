#include "shell/offscreen_pdf_renderer.hpp"

#include "core/foundation/logger.hpp"
#include "core/tools/docs/scratch_folder.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/hidden_web_view.hpp"
#include "shell/main_thread.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace zornes::shell {

namespace {

/// GTK's message catalogue, in which its printers' names are translated.
constexpr const char* GTK_TEXT_DOMAIN = "gtk40";

/// Nothing loads but the document itself, its inline styles and `data:` pictures and fonts.
constexpr const char* PDF_CONTENT_POLICY = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:";

/// What a print job ends with, on the main thread: the PDF bytes, or the user's message.
struct PrintOutcome {
    std::optional<std::vector<uint8_t>> pdf;
    std::string error;
};

using PrintDone = std::function<void(PrintOutcome)>;

// ---- the user's recent files (main thread) ------------------------------------

/// GTK's file printer lists every file it printed among the user's recent files,
/// some time after the job has reported. A scratch PDF is no such file: from the
/// first print on, any recent entry inside a scratch folder is removed as it appears.
void on_recent_changed(GtkRecentManager* recent, gpointer)
{
    static const std::string scratch_prefix = [] {
        gchar* uri = g_filename_to_uri((std::filesystem::temp_directory_path() / tools::SCRATCH_FOLDER_PREFIX).c_str(),
                                       nullptr, nullptr);
        std::string prefix = uri ? uri : "";
        g_free(uri);
        return prefix;
    }();
    if (scratch_prefix.empty())
        return;
    GList* items = gtk_recent_manager_get_items(recent);
    std::vector<std::string> scratch;
    for (GList* item = items; item; item = item->next) {
        std::string uri = gtk_recent_info_get_uri(static_cast<GtkRecentInfo*>(item->data));
        if (uri.rfind(scratch_prefix, 0) == 0)
            scratch.push_back(std::move(uri));
    }
    g_list_free_full(items, reinterpret_cast<GDestroyNotify>(gtk_recent_info_unref));
    for (const auto& uri : scratch)
        gtk_recent_manager_remove_item(recent, uri.c_str(), nullptr);
}

void keep_scratch_files_out_of_recent()
{
    static bool watching = false;
    if (watching)
        return;
    watching = true;
    g_signal_connect(gtk_recent_manager_get_default(), "changed", G_CALLBACK(on_recent_changed), nullptr);
}

// ---- the print job (main thread) --------------------------------------------

/// One hidden web view printing one document. Keeps itself alive until it has
/// reported; every step runs on the main thread.
class PrintJob : public std::enable_shared_from_this<PrintJob> {
public:
    PrintJob(tools::PdfPageLayout page, std::chrono::milliseconds timeout, PrintDone done)
        : m_page(page), m_timeout(timeout), m_done(std::move(done))
    {
    }

    ~PrintJob()
    {
        if (m_timer)
            g_source_remove(m_timer);
        if (m_view) {
            g_signal_handlers_disconnect_by_data(m_view.get(), this);
            webkit_web_view_terminate_web_process(m_view.get());
        }
        if (m_operation)
            g_signal_handlers_disconnect_by_data(m_operation.get(), this);
    }

    void start(const std::string& html)
    {
        m_self = shared_from_this();
        try {
            m_scratch.emplace();
        } catch (const std::exception& e) {
            finish({std::nullopt, e.what()});
            return;
        }
        auto context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
        auto session = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
        auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new_with_settings(
            "enable-javascript", FALSE, "enable-javascript-markup", FALSE, "javascript-can-open-windows-automatically",
            FALSE, "enable-html5-local-storage", FALSE, "enable-html5-database", FALSE, "enable-page-cache", FALSE,
            "enable-webgl", FALSE, "enable-webaudio", FALSE, "enable-media", FALSE, "print-backgrounds", TRUE,
            "auto-load-images", TRUE, nullptr));
        // Only the document itself (loaded as about:blank) may load; links, refreshes and new windows may not.
        m_view = make_hidden_web_view(context.get(), session.get(), settings.get(), PDF_CONTENT_POLICY,
                                      FramedDocuments::Refused);
        WebKitWebView* view = m_view.get();
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
        auto timeout_ms = static_cast<guint>(m_timeout.count());
        m_timer = g_timeout_add(timeout_ms, on_timeout, this);
        webkit_web_view_load_html(view, html.c_str(), nullptr);
    }

    /// Ends the job without a result (the awaiting side has gone).
    void abort() { finish({std::nullopt, "The PDF rendering was cancelled."}); }

private:
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
    {
        if (event == WEBKIT_LOAD_FINISHED)
            static_cast<PrintJob*>(data)->print();
    }

    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char*, GError* error, gpointer data)
    {
        static_cast<PrintJob*>(data)->fail(std::string("The document could not be laid out: ") + error->message);
        return TRUE;
    }

    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
    {
        static_cast<PrintJob*>(data)->fail("The renderer's web process ended before the PDF was printed.");
    }

    static gboolean on_timeout(gpointer data)
    {
        auto* job = static_cast<PrintJob*>(data);
        job->m_timer = 0;
        auto ms = job->m_timeout.count();
        job->fail("The PDF renderer did not finish within " +
                  (ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds." : std::to_string(ms) + " ms."));
        return G_SOURCE_REMOVE;
    }

    static void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data)
    {
        auto* job = static_cast<PrintJob*>(data);
        if (job->m_printError.empty())
            job->m_printError = std::string("Printing the document failed: ") + error->message;
    }

    static void on_print_finished(WebKitPrintOperation*, gpointer data) { static_cast<PrintJob*>(data)->collect(); }

    void print()
    {
        if (m_operation || m_finished)
            return;
        auto paper = gtk_paper_size_new_custom("zornes-document", "Document", m_page.widthMm, m_page.heightMm,
                                               GTK_UNIT_MM);
        auto setup = GObjectPtr<GtkPageSetup>::adopt(gtk_page_setup_new());
        gtk_page_setup_set_paper_size(setup.get(), paper);
        gtk_paper_size_free(paper);
        gtk_page_setup_set_orientation(setup.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
        gtk_page_setup_set_top_margin(setup.get(), m_page.marginMm, GTK_UNIT_MM);
        gtk_page_setup_set_bottom_margin(setup.get(), m_page.marginMm, GTK_UNIT_MM);
        gtk_page_setup_set_left_margin(setup.get(), m_page.marginMm, GTK_UNIT_MM);
        gtk_page_setup_set_right_margin(setup.get(), m_page.marginMm, GTK_UNIT_MM);

        auto settings = GObjectPtr<GtkPrintSettings>::adopt(gtk_print_settings_new());
        // The file printer is found by its name, which GTK translates into the user's language.
        gtk_print_settings_set_printer(settings.get(), g_dgettext(GTK_TEXT_DOMAIN, "Print to File"));
        gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        gchar* uri = g_filename_to_uri(output().c_str(), nullptr, nullptr);
        gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
        g_free(uri);

        keep_scratch_files_out_of_recent();
        m_operation = GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(m_view.get()));
        webkit_print_operation_set_page_setup(m_operation.get(), setup.get());
        webkit_print_operation_set_print_settings(m_operation.get(), settings.get());
        g_signal_connect(m_operation.get(), "failed", G_CALLBACK(on_print_failed), this);
        g_signal_connect(m_operation.get(), "finished", G_CALLBACK(on_print_finished), this);
        webkit_print_operation_print(m_operation.get());
    }

    void collect()
    {
        if (!m_printError.empty()) {
            fail(m_printError);
            return;
        }
        try {
            finish({tools::readWholeFile(output()), {}});
        } catch (const std::exception& e) {
            fail(e.what());
        }
    }

    void fail(std::string message) { finish({std::nullopt, std::move(message)}); }

    /// Reports once, then lets the job go once the signal that ended it has returned.
    void finish(PrintOutcome outcome)
    {
        if (m_finished)
            return;
        m_finished = true;
        auto done = std::move(m_done);
        done(std::move(outcome));
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE, [](gpointer) { return G_SOURCE_REMOVE; },
            new std::shared_ptr<PrintJob>(std::move(m_self)),
            [](gpointer self) { delete static_cast<std::shared_ptr<PrintJob>*>(self); });
    }

    std::filesystem::path output() const { return m_scratch->path() / "document.pdf"; }

    tools::PdfPageLayout m_page;
    std::chrono::milliseconds m_timeout;
    PrintDone m_done;
    std::shared_ptr<PrintJob> m_self;
    std::optional<tools::ScratchFolder> m_scratch;
    GObjectPtr<WebKitWebView> m_view;
    GObjectPtr<WebKitPrintOperation> m_operation;
    guint m_timer = 0;
    std::string m_printError;
    bool m_finished = false;
};

// ---- the awaiting side (core thread) ------------------------------------------

/// The main-thread job of one request; touched only on the main thread.
struct JobHandle {
    std::weak_ptr<PrintJob> job;
};

/// The awaiting coroutine's handler; completed once, on its own executor.
template <class Handler>
struct Waiter {
    explicit Waiter(Handler h) : handler(std::move(h)) {}

    void complete(std::exception_ptr failure, std::vector<uint8_t> pdf)
    {
        if (completed)
            return;
        completed = true;
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected())
            slot.clear();
        std::move(handler)(failure, std::move(pdf));
    }

    Handler handler;
    bool completed = false;
};

} // namespace

boost::asio::awaitable<std::vector<uint8_t>> OffscreenPdfRenderer::render(std::string html, tools::PdfPageLayout page)
{
    auto initiate = [timeout = m_timeout](auto handler, std::string document, tools::PdfPageLayout layout) {
        using Handler = decltype(handler);
        auto executor = boost::asio::get_associated_executor(handler);
        auto waiter = std::make_shared<Waiter<Handler>>(std::move(handler));
        auto handle = std::make_shared<JobHandle>();
        auto slot = boost::asio::get_associated_cancellation_slot(waiter->handler);
        if (slot.is_connected())
            slot.assign([waiter, handle, executor](boost::asio::cancellation_type) {
                run_on_main([handle] {
                    if (auto job = handle->job.lock())
                        job->abort();
                });
                // Completing clears the slot, so it happens after this handler has returned.
                boost::asio::post(executor, [waiter] {
                    waiter->complete(std::make_exception_ptr(
                                         boost::system::system_error(boost::asio::error::operation_aborted)),
                                     {});
                });
            });
        run_on_main([waiter, handle, executor, timeout, document = std::move(document), layout]() mutable {
            auto job = std::make_shared<PrintJob>(layout, timeout, [waiter, executor](PrintOutcome outcome) {
                boost::asio::post(executor, [waiter, outcome = std::move(outcome)]() mutable {
                    if (outcome.pdf)
                        waiter->complete(nullptr, std::move(*outcome.pdf));
                    else
                        waiter->complete(std::make_exception_ptr(std::runtime_error(outcome.error)), {});
                });
            });
            handle->job = job;
            job->start(document);
        });
    };
    auto printing = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                void(std::exception_ptr, std::vector<uint8_t>)>(
        std::move(initiate), boost::asio::use_awaitable, std::move(html), page);
    co_return co_await std::move(printing);
}

} // namespace zornes::shell
