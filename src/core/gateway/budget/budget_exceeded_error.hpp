#pragma once
// The budget guard refused a call: it would take a spend cap past its limit.
// Plain value; any thread may use it.

#include "core/foundation/result.hpp"

#include <string>

namespace zornes::gateway {

class BudgetExceededError : public CoreError {
public:
    BudgetExceededError(double budgetUsd, double spentUsd, double attemptedUsd, std::string message)
        : CoreError("budget_exceeded", std::move(message)), m_budgetUsd(budgetUsd), m_spentUsd(spentUsd),
          m_attemptedUsd(attemptedUsd)
    {
    }

    static constexpr const char* NAME = "BudgetExceededError";
    const char* name() const { return NAME; }
    double budgetUsd() const { return m_budgetUsd; }
    double spentUsd() const { return m_spentUsd; }
    /// The refused call's worst case.
    double attemptedUsd() const { return m_attemptedUsd; }

private:
    double m_budgetUsd;
    double m_spentUsd;
    double m_attemptedUsd;
};

} // namespace zornes::gateway
