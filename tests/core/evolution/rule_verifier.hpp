/*
 * Each key given to verify is looked up on the blackboard, graded by the test's rule through
 * grade, and turned into a counter, an issue if it didn't pass, and a stored verdict; the totals
 * then set the pass flag, the rate and the summary line. evaluate runs the same grade on a single
 * artifact, so both entry points give the same verdict for the same rule result. The rule and the
 * optional callback are the state kept between calls. Set onVerify before the returned awaitable
 * runs, because the body reads it at its start.
 */
#pragma once
// A run verifier for tests that grades each artifact by a rule over its
// content, in the verdict and issue shapes the real verifier produces, and
// lets a test act when a population is graded (for example move the clock).

#include "core/engine/run_extensions.hpp"

#include <functional>
#include <string>
#include <vector>

namespace zornes::evolution::testing {

struct RuleVerdict {
    std::string status;
    std::string reason;
    std::vector<std::string> followUps = {};
};

class RuleVerifier : public engine::RunVerifier {
public:
    using Rule = std::function<RuleVerdict(const engine::Artifact&)>;

    explicit RuleVerifier(Rule rule) : m_rule(std::move(rule)) {}

    /// Called with the plan each time a population is graded.
    std::function<void(const engine::Plan&)> onVerify;

    boost::asio::awaitable<engine::VerificationOutcome> verify(const std::vector<std::string>& keys, const engine::Plan& plan,
        const engine::Blackboard& blackboard, CancelSignal, const engine::FitnessGenerate&) override
    {
        // Calling an empty std::function throws, so this test is what keeps the callback optional.
        // It runs before grading starts, so a clock moved here has already moved when the rule
        // sees the first artifact.
        if (onVerify)
            onVerify(plan);
        engine::VerificationOutcome outcome;
        outcome.graded = true;
        for (const auto& key : keys) {
            const engine::Artifact* artifact = blackboard.get(key);
            if (!artifact)
                continue;
            Json verdict = grade(*artifact);
            const std::string status = verdict["status"];
            outcome.counts.pass += status == "pass";
            outcome.counts.fail += status == "fail";
            outcome.counts.skip += status == "skip";
            if (status != "pass") {
                const bool security = verdict.contains("suggested_follow_ups")
                    && std::find(verdict["suggested_follow_ups"].begin(), verdict["suggested_follow_ups"].end(), "security_review")
                        != verdict["suggested_follow_ups"].end();
                engine::VerifierIssue issue;
                // A skip wins over a security follow-up: skip with security_review still gives
                // unverifiable and low, while fail with it gives security_gap and critical.
                issue.type = status == "skip" ? "unverifiable" : security ? "security_gap" : "fitness_failure";
                issue.severity = status == "skip" ? "low" : security ? "critical" : "high";
                // Reading the reason as a string relies on grade writing it for every status other
                // than pass.
                issue.description = "ruleFitness (" + artifact->kind + " from " + artifact->task_id + "): " + verdict["reason"].get<std::string>();
                if (status == "fail" && verdict.contains("suggested_follow_ups"))
                    issue.suggested_follow_ups = verdict["suggested_follow_ups"].get<std::vector<std::string>>();
                outcome.issues.push_back(issue);
            }
            // The verdict is moved away here, so the issue above has to be built first.
            outcome.verdictsByTask.emplace_back(key, std::move(verdict));
        }
        outcome.passesVerification = outcome.counts.fail == 0;
        // Skips stay out of the rate: 2 pass, 1 fail and 1 skip give 2/3. With nothing passed or
        // failed the field keeps its default, which also avoids dividing by zero.
        if (outcome.counts.pass + outcome.counts.fail > 0)
            outcome.verifiedOutputRate = static_cast<double>(outcome.counts.pass) / static_cast<double>(outcome.counts.pass + outcome.counts.fail);
        outcome.summaryLine = "Fitness: " + std::to_string(outcome.counts.pass) + " pass · " + std::to_string(outcome.counts.fail)
            + " fail · " + std::to_string(outcome.counts.skip) + " skip";
        co_return outcome;
    }

    boost::asio::awaitable<engine::VerificationOutcome> legacyCheck(const std::string&, CancelSignal) override
    {
        co_return engine::VerificationOutcome{};
    }

    boost::asio::awaitable<Json> evaluate(const engine::Artifact& artifact, const engine::Plan&, CancelSignal,
        const engine::FitnessGenerate&) override
    {
        co_return grade(artifact);
    }

private:
    Json grade(const engine::Artifact& artifact) const
    {
        RuleVerdict rule = m_rule(artifact);
        Json verdict{{"status", rule.status}, {"evaluator", "ruleFitness"}};
        if (rule.status == "pass")
            verdict["detail"] = "rule satisfied";
        else
            verdict["reason"] = rule.reason;
        if (!rule.followUps.empty())
            verdict["suggested_follow_ups"] = rule.followUps;
        verdict["artifact_id"] = artifact.id;
        verdict["task_id"] = artifact.task_id;
        verdict["kind"] = artifact.kind;
        return verdict;
    }

    Rule m_rule;
};

} // namespace zornes::evolution::testing
