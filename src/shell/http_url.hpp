#pragma once
// Which addresses the HTTP facility and the updater may reach. Any thread.

#include <string>

namespace zornes::shell {

/// True for an absolute http or https address with a host (https only when asked).
bool is_http_url(const std::string& url, bool https_only);

} // namespace zornes::shell
