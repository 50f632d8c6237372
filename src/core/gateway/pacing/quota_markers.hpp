#pragma once
// Texts in a 429 body that mean the account is out of quota, so retrying
// cannot help. Matched case-sensitively as substrings. Pure, any thread.

#include <array>
#include <string_view>

namespace zornes::gateway {

inline constexpr std::array<std::string_view, 5> QUOTA_MARKERS = {
    "insufficient_quota", "billing_hard_limit_reached", "quota_exceeded", "RESOURCE_EXHAUSTED",
    "credit balance is too low",
};

inline bool hasQuotaMarker(std::string_view body)
{
    for (auto marker : QUOTA_MARKERS)
        if (body.find(marker) != std::string_view::npos)
            return true;
    return false;
}

} // namespace zornes::gateway
