// A stand-alone fake web for the end-to-end research run: serves the loopback
// fake web on a free port, prints the port on the first line of standard
// output, and writes every visit (path with query, user agent) to standard
// error as it happens. Runs until SIGINT or SIGTERM.
//
//   zornes-fake-web

#include "fakes/fake_web.hpp"

#include <csignal>
#include <iostream>
#include <thread>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int)
{
    g_stop = 1;
}
} // namespace

int main()
{
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    zornes::fakes::FakeWeb web;
    std::cout << web.port() << std::endl;
    size_t logged = 0;
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto visits = web.visits();
        for (; logged < visits.size(); ++logged)
            std::cerr << "visit " << visits[logged].target << " ua=" << visits[logged].userAgent << std::endl;
    }
    return 0;
}
