#pragma once
// The bytes the includes of one bundle may hold together, and each include's
// share of them: an include holds its bytes as they arrive (its declared
// length first), so the includes fetched at once never hold more than the
// bundle's total, and a refused or failed include hands its share back. The
// bundle's fetches share one strand; no lock.

#include <cstddef>
#include <string>

namespace zornes::artifacts {

struct IncludeBudget {
    std::size_t held = 0;
    std::size_t max = 0;
};

class IncludeAllowance {
public:
    explicit IncludeAllowance(IncludeBudget& budget) : m_budget(budget) {}
    ~IncludeAllowance() { m_budget.held -= m_held; }
    IncludeAllowance(const IncludeAllowance&) = delete;
    IncludeAllowance& operator=(const IncludeAllowance&) = delete;

    /// Holds `bytes` in all for this include, more or fewer than before; false, holding what it held,
    /// when the bundle's total would pass its limit.
    bool hold(std::size_t bytes);
    /// The include is kept: its bytes stay counted against the bundle.
    void keep() { m_held = 0; }
    /// Why an include was refused past the limit: "the bundle's includes would pass 128 MB".
    std::string refusal() const;

private:
    IncludeBudget& m_budget;
    std::size_t m_held = 0;
};

} // namespace zornes::artifacts
