#include "net_server/server_limits.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace zornes::net_server {

namespace {

// A hard limit reported as unlimited is raised to this instead.
constexpr rlim_t UNLIMITED_STANDIN = 65'536;

} // namespace

std::size_t descriptor_limit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UNLIMITED_STANDIN;
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t raise_descriptor_limit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        rlim_t target = limit.rlim_max == RLIM_INFINITY ? std::max(limit.rlim_cur, UNLIMITED_STANDIN) : limit.rlim_max;
        if (target > limit.rlim_cur) {
            limit.rlim_cur = target;
            ::setrlimit(RLIMIT_NOFILE, &limit); // on failure the old limit stays, and the caps follow it
        }
    }
    return descriptor_limit();
}

std::size_t within_descriptor_budget(std::size_t wanted)
{
    return std::max<std::size_t>(1, std::min(wanted, descriptor_limit() / 8));
}

} // namespace zornes::net_server
