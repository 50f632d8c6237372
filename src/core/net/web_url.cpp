#include "core/net/web_url.hpp"

#include <boost/url/grammar/error.hpp>
#include <boost/url/parse.hpp>

namespace zornes::net {

boost::system::result<boost::urls::url_view> parseAbsoluteUrl(std::string_view text)
{
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed)
        return parsed;
    // After an authority the path is empty or begins with "/" ("path-abempty").
    if (parsed->has_authority() && !parsed->encoded_path().empty() && parsed->encoded_path().front() != '/')
        return boost::urls::grammar::error::invalid;
    return parsed;
}

} // namespace zornes::net
