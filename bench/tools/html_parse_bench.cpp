// Reading hostile HTML: pages of 20,000, 100,000 and 300,000 nested <div>,
// left open to the end of the file, all closed, or followed by as many stray
// closing tags (each makes the parser look through every open element),
// through the page reader (parse, text, title and links). Each case runs in a
// child process of its own, so its peak resident memory is its own. Prints
// one line per case; a parse given up at its time budget says so.
#include "core/tools/web/html_document.hpp"
#include "core/tools/web/html_text.hpp"

#include <chrono>
#include <cstdio>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Shape { Open, Closed, Stray };

const char* nameOf(Shape shape)
{
    return shape == Shape::Open ? "open  " : shape == Shape::Closed ? "closed" : "stray ";
}

std::string nestedPage(int depth, Shape shape)
{
    std::string html;
    for (int i = 0; i < depth; ++i)
        html += "<div>";
    html += "deep";
    if (shape != Shape::Open) {
        for (int i = 0; i < depth; ++i)
            html += shape == Shape::Closed ? "</div>" : "</em>";
        html += "<p>end</p>";
    }
    return html;
}

void measure(int depth, Shape shape)
{
    const std::string html = nestedPage(depth, shape);
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    zornes::tools::web::HtmlPage page;
    try {
        page = zornes::tools::web::extractHtml(html);
    } catch (const zornes::tools::web::HtmlParseError& e) {
        page.text = e.what();
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    std::printf("%7d nested, %s  %8zu bytes  %8.1f ms  peak %6.1f MB (%+.1f MB)  text \"%.40s\"\n", depth,
                nameOf(shape), html.size(), ms, after.ru_maxrss / 1024.0, (after.ru_maxrss - before.ru_maxrss) / 1024.0,
                page.text.c_str());
}

} // namespace

int main()
{
    for (int depth : {20'000, 100'000, 300'000})
        for (Shape shape : {Shape::Open, Shape::Closed, Shape::Stray}) {
            std::fflush(stdout);
            const pid_t child = fork();
            if (child == 0) {
                measure(depth, shape);
                std::fflush(stdout);
                _exit(0);
            }
            int status = 0;
            waitpid(child, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                std::printf("%7d nested, %s  failed (status %d)\n", depth, nameOf(shape), status);
        }
}
