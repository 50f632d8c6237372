#pragma once
// Notices when the page a web view showed is gone for good: another document
// took its place (a reload, or any navigation committed after the first
// document), or the web process that ran it ended (a crash, the memory limit,
// a kill). What the page was asked and had not answered will never be
// answered then. Main thread.

#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>

namespace zornes::shell {

class PageWatch {
public:
    /// `on_gone` is called with the reason, once for each page that goes.
    PageWatch(WebKitWebView* view, std::function<void(const std::string& why)> on_gone);
    ~PageWatch();
    PageWatch(const PageWatch&) = delete;
    PageWatch& operator=(const PageWatch&) = delete;

private:
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

    void gone(const std::string& why);

    GWeakRef m_view;
    std::function<void(const std::string&)> m_on_gone;
    /// A document has committed in the view: the next commit replaces a page.
    bool m_had_document = false;
};

} // namespace zornes::shell
