#pragma once
// The one reading of an absolute address that every fetch, origin and host
// check of the core uses: Boost.URL's parse, refusing an authority that runs
// on past its host. Boost.URL 1.81 ends an IPv4 or IPv6 host where the address
// ends and reads the rest as the path, so "http://127.0.0.1.x.example/" would
// name 127.0.0.1. Pure.

#include <boost/system/result.hpp>
#include <boost/url/url_view.hpp>

#include <string_view>

namespace zornes::net {

/// The parsed absolute URL; an error when it is not one, or when its authority is not followed by
/// "/", "?", "#" or the end. The view points into `text`.
boost::system::result<boost::urls::url_view> parseAbsoluteUrl(std::string_view text);

} // namespace zornes::net
