// The off-screen PDF renderer in a real GTK main loop (run under Xvfb): the
// core side awaits on its own thread, the web view prints on the main thread,
// and poppler reads the PDF back.

#include "core/tools/docs/document_section.hpp"
#include "core/tools/docs/pdf_writer.hpp"
#include "shell/main_thread.hpp"
#include "shell/offscreen_pdf_renderer.hpp"
#include "loopback_witness.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poppler-document.h>
#include <poppler-page.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace zornes::shell {
namespace {

namespace asio = boost::asio;

/// Longest a test waits for the main loop before it gives up.
constexpr guint GUARD_MS = 90'000;

// What a job left behind: the bytes on success, or a text in error, where "(aborted)" stands for a
// cancelled job.
struct Printed {
    std::vector<uint8_t> pdf;
    std::string error;
};

/// Runs `make()` on a core thread of its own while the GTK main loop runs here, until it ends.
template <class Make>
Printed awaitOnCoreThread(Make make, bool cancelAtOnce = false)
{
    asio::io_context core;
    // Keeps core.run() from returning while nothing is queued yet, which would end the thread
    // before the job is posted.
    auto guard = asio::make_work_guard(core);
    std::thread coreThread([&core] { core.run(); });
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    Printed printed;
    asio::cancellation_signal cancel;
    // Starting the job from inside the core thread keeps the spawn, the slot and the later emit on
    // one thread; a cancellation signal is not made for use from several at once.
    asio::post(core, [&] {
        asio::co_spawn(core, make(), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr failure,
                                                                                      std::vector<uint8_t> pdf) {
            try {
                if (failure)
                    std::rethrow_exception(failure);
                printed.pdf = std::move(pdf);
            } catch (const boost::system::system_error& e) {
                // The message of an aborted operation comes from the library, so it is replaced by
                // a fixed word that a test can compare.
                printed.error = e.code() == asio::error::operation_aborted ? "(aborted)" : e.what();
            } catch (const std::exception& e) {
                printed.error = e.what();
            }
            // This handler runs on the core thread, so the quit is handed to the main thread. The
            // result is stored first, so it is complete when the loop ends.
            run_on_main([loop] { g_main_loop_quit(loop); });
        }));
        // Posted only after co_spawn has connected the slot, because an emit with no handler
        // connected is lost. Terminal is the kind of cancellation a spawned coroutine accepts by
        // default.
        if (cancelAtOnce)
            asio::post(core, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
    });
    guint timer = g_timeout_add(GUARD_MS, [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
    }, loop);
    g_main_loop_run(loop);
    g_source_remove(timer);
    g_main_loop_unref(loop);
    // Must come before the join: while the guard holds, run() does not return and the join would
    // wait for good. The handler writes to locals of this function, so the thread has to end
    // before they go.
    guard.reset();
    coreThread.join();
    return printed;
}

// Text of the pages joined by newlines, with the size of the first page in points (1/72 inch).
struct PdfText {
    std::string text;
    int pages = 0;
    double widthPt = 0;
    double heightPt = 0;
};

// Bytes that poppler cannot load give zero pages and empty text, which callers see as a failed
// expectation. Poppler reads from the caller's buffer without copying it, so the document is kept
// local and ends before the buffer can.
PdfText readBack(const std::vector<uint8_t>& pdf)
{
    PdfText out;
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(reinterpret_cast<const char*>(pdf.data()), static_cast<int>(pdf.size())));
    if (!document)
        return out;
    out.pages = document->pages();
    for (int i = 0; i < out.pages; ++i) {
        std::unique_ptr<poppler::page> page(document->create_page(i));
        auto utf8 = page->text().to_utf8();
        out.text += std::string(utf8.begin(), utf8.end()) + "\n";
        if (i == 0) {
            out.widthPt = page->page_rect().width();
            out.heightPt = page->page_rect().height();
        }
    }
    return out;
}

// Counts recent entries whose URI contains the scratch file prefix, wherever in the URI it stands.
std::size_t scratchFilesInRecent()
{
    std::size_t count = 0;
    GList* recent = gtk_recent_manager_get_items(gtk_recent_manager_get_default());
    for (GList* item = recent; item; item = item->next)
        if (std::string(gtk_recent_info_get_uri(static_cast<GtkRecentInfo*>(item->data))).find("zornes-doc-") !=
            std::string::npos)
            ++count;
    // The list and a reference to each item belong to the caller, so both are released here.
    g_list_free_full(recent, reinterpret_cast<GDestroyNotify>(gtk_recent_info_unref));
    return count;
}

/// Runs the main loop until `holds()` (true) or a bound of 20 seconds passes (false).
template <class Predicate>
bool mainLoopReaches(Predicate holds)
{
    bool expired = false;
    guint timer = g_timeout_add(20'000, [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }, &expired);
    // Let the pending additions land first, so that an entry that is added late is seen.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // The blocking iteration sleeps until some event arrives; the timer is such an event, so the
    // wait ends even when nothing else happens.
    while (!holds() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    // The timer holds the address of a local, so it must not outlive this call. Once it has fired
    // it has already removed itself.
    if (!expired)
        g_source_remove(timer);
    // Asked once more, so a condition that came true just as the bound passed still counts.
    return holds();
}

TEST(OffscreenPdfRenderer, PrintsTheDocumentWithItsTextOnTheChosenPaper)
{
    LoopbackWitness witness;
    std::string probe = "http://127.0.0.1:" + std::to_string(witness.port());
    // The raw string is closed and reopened to splice in the witness address. The picture here and
    // the background below both point there, so fetching either would show as a connection.
    auto sections = tools::parseSections(Json::parse(R"J([
      {"type": "heading", "content": "Quarterly revenue rose"},
      {"type": "paragraph", "content": "<script>document.write('INJECTED')</script> Closing remarks"},
      {"type": "table", "headers": ["Region", "Units"], "rows": [["Northwind", "1234"]]},
      {"type": "image", "src": ")J" + probe + R"J(/picture.png"}
    ])J"));
    Json styles = {{"backgroundColor", "url(" + probe + "/background.png)"}};
    tools::HtmlPdfRendererSlot slot;
    slot.install(std::make_shared<OffscreenPdfRenderer>());
    tools::PdfOptions options;
    options.pageSize = "letter";
    options.orientation = "landscape";

    // The coroutine reads its captures through the lambda object, which awaitOnCoreThread keeps as
    // its parameter until the core thread has been joined.
    Printed printed = awaitOnCoreThread([&]() -> asio::awaitable<std::vector<uint8_t>> {
        auto writing = tools::generatePdf(sections, tools::parseStyles(styles), options, slot);
        tools::GeneratedDocument document = co_await std::move(writing);
        co_return document.bytes;
    });

    ASSERT_EQ(printed.error, "");
    PdfText back = readBack(printed.pdf);
    ASSERT_GE(back.pages, 1);
    EXPECT_NE(back.text.find("Quarterly revenue rose"), std::string::npos) << back.text;
    EXPECT_NE(back.text.find("Closing remarks"), std::string::npos);
    // The hostile paragraph is shown as the text it is.
    EXPECT_NE(back.text.find("<script>document.write"), std::string::npos);
    EXPECT_NE(back.text.find("Northwind"), std::string::npos);
    // US letter, landscape: 11 × 8.5 inches.
    EXPECT_NEAR(back.widthPt, 792, 2);
    // At 72 points to the inch, 11 inches are 792 and 8.5 are 612; the 2 points of slack allow for
    // rounding.
    EXPECT_NEAR(back.heightPt, 612, 2);
    EXPECT_FALSE(witness.contacted()) << "the renderer reached a loopback host";
    // GTK lists the printed scratch file among the recent files a while after the job; it does not stay there.
    EXPECT_TRUE(mainLoopReaches([] { return scratchFilesInRecent() == 0; })) << "a scratch PDF stayed in the recent files";
}

TEST(OffscreenPdfRenderer, RunsNoScriptAndFollowsNoNavigation)
{
    LoopbackWitness witness;
    // This page goes straight to the renderer, without the section writer of the test above. It
    // tries an immediate redirect to the witness, a script that would replace the paragraph, and a
    // frame on a local file. Had the script run, "Static words" would be gone and "Script words"
    // printed.
    std::string html = "<html><head><meta http-equiv=\"refresh\" content=\"0; url=http://127.0.0.1:" +
                       std::to_string(witness.port()) +
                       "/\"></head><body><p id=\"x\">Static words</p><script>"
                       "document.getElementById('x').textContent = 'Script words';</script>"
                       "<iframe src=\"file:///etc/hostname\"></iframe></body></html>";
    OffscreenPdfRenderer renderer;
    Printed printed = awaitOnCoreThread([&] { return renderer.render(html, tools::PdfPageLayout{}); });

    ASSERT_EQ(printed.error, "");
    PdfText back = readBack(printed.pdf);
    EXPECT_NE(back.text.find("Static words"), std::string::npos) << back.text;
    EXPECT_EQ(back.text.find("Script words"), std::string::npos);
    // A4 portrait.
    EXPECT_NEAR(back.widthPt, 595, 2);
    // 210 × 297 mm come to about 595 × 842 points, which the default layout is expected to give.
    EXPECT_NEAR(back.heightPt, 842, 2);
    EXPECT_FALSE(witness.contacted());
}

TEST(OffscreenPdfRenderer, EndsAJobThatOutlivesItsTimeOutOrItsCaller)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds timeout;
        bool cancel;
        const char* error;
    };
    // One millisecond is too short to load and print a page. The cancelled row gets 30 seconds, so
    // its end cannot be mistaken for a time-out.
    const Case cases[] = {
        {"time-out", std::chrono::milliseconds(1), false, "The PDF renderer did not finish within 1 ms."},
        {"cancelled", std::chrono::milliseconds(30'000), true, "(aborted)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OffscreenPdfRenderer renderer(c.timeout);
        Printed printed = awaitOnCoreThread(
            [&] { return renderer.render("<p>never printed</p>", tools::PdfPageLayout{}); }, c.cancel);
        EXPECT_TRUE(printed.pdf.empty());
        EXPECT_NE(printed.error.find(c.error), std::string::npos) << printed.error;
    }
}

} // namespace
} // namespace zornes::shell

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Done before the tests start, since their completion handlers pass work to the main thread.
    zornes::shell::mark_main_thread();
    // Recent files are kept in a folder of the test's own, under an application name.
    char data_home[] = "/tmp/zornes-pdf-test-XXXXXX";
    // mkdtemp writes the generated name over the X's, so the template has to be a writable array.
    if (!mkdtemp(data_home))
        return 1;
    // GLib remembers the data folder once it has looked it up, so the variable is set before GTK
    // starts; later it could leave the user's own recent files in use.
    setenv("XDG_DATA_HOME", data_home, 1);
    g_set_prgname("offscreen_pdf_renderer_tests");
    g_set_application_name("zornes-pdf-renderer-test");
    // Unlike gtk_init, this form returns false when no display can be opened, which leaves room
    // for a message and an ordinary exit code.
    if (!gtk_init_check()) {
        std::fprintf(stderr, "no display: run under Xvfb\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
