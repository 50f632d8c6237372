#include "core/memory/mining_generator.hpp"

#include "core/foundation/logger.hpp"

namespace zornes::memory {

namespace {

boost::asio::awaitable<std::string> generateOrEmpty(const planning::GenerateForModeServices& services,
                                                    std::string prompt, std::string system, std::string failureLog)
{
    try {
        gateway::CostScope scope{};
        std::string text = co_await planning::generateForMode(services, std::move(prompt), std::move(system),
                                                              gateway::AppMode::CODE_GEN, std::string("text"), scope,
                                                              std::nullopt, MINING_OUTPUT_TOKENS);
        co_return text;
    } catch (const std::exception& e) {
        log::warn("", "{}: {}", failureLog, e.what());
    }
    co_return std::string();
}

} // namespace

MiningGenerator gatewayMiningGenerator(const planning::GenerateForModeServices& services, std::string failureLog)
{
    // Not a coroutine itself: the returned awaitable must not refer to this lambda's captures.
    return [&services, failureLog = std::move(failureLog)](std::string prompt, std::string system) {
        return generateOrEmpty(services, std::move(prompt), std::move(system), failureLog);
    };
}

} // namespace zornes::memory
