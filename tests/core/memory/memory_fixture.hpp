#pragma once
// A memory service over a real database in a fresh folder, with a clock and
// randomness the test sets, on an io_context the test runs.

#include "core/foundation/memory_key_value_store.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/memory/memory_service.hpp"
#include "../foundation/run_to_end.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <unistd.h>

namespace zornes::memory::testing {

inline constexpr int64_t DAY = 86'400'000;
inline constexpr int64_t T0 = 1'760'000'000'000;

class MemoryFixture : public ::testing::Test {
protected:
    MemoryFixture()
    {
        auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = std::filesystem::temp_directory_path() /
                ("memory-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        m_storage = std::make_unique<storage::StorageService>(m_dir);
        Sources sources;
        sources.nowMillis = [this] { return now; };
        sources.random = [this] { return (m_counter = (m_counter * 7919 + 13) % 10007) / 10007.0; };
        m_service = std::make_unique<HmemService>(*m_storage, m_kv, sources, m_io.get_executor());
    }
    ~MemoryFixture() override
    {
        m_service.reset();
        m_storage.reset();
        std::filesystem::remove_all(m_dir);
    }

    /// Runs a coroutine to its end on the fixture's context.
    template <class T>
    T run(boost::asio::awaitable<T> work)
    {
        return zornes::testing::runToEnd(m_io, std::move(work));
    }

    /// Starts a coroutine on the fixture's context without running it.
    template <class T>
    std::future<T> spawn(boost::asio::awaitable<T> work)
    {
        return boost::asio::co_spawn(m_io, std::move(work), boost::asio::use_future);
    }
    /// Runs what is ready on the fixture's context, without waiting for the pool.
    void poll()
    {
        m_io.restart();
        m_io.poll();
    }
    /// Runs the fixture's context until everything started has ended.
    void runAll()
    {
        m_io.restart();
        m_io.run();
    }

    MemoryRecord add(std::string content, std::string layer = LAYER_WORKING, std::vector<std::string> tags = {},
                     std::string type = "general")
    {
        NewMemory input;
        input.content = std::move(content);
        input.layer = std::move(layer);
        input.tags = std::move(tags);
        input.type = std::move(type);
        return run(store().add(std::move(input)));
    }

    /// Writes a record as it is, without enrichment or ledger entries.
    void put(const MemoryRecord& record) { ASSERT_TRUE(m_storage->saveMemory(toJson(record)).has_value()); }

    std::vector<Json> ledger() { return m_service->trust().query(); }
    HmemStore& store() { return m_service->store(); }
    HmemService& service() { return *m_service; }
    storage::StorageService& storageService() { return *m_storage; }
    KeyValueStore& kv() { return m_kv; }

    int64_t now = T0;

private:
    std::filesystem::path m_dir;
    boost::asio::io_context m_io;
    MemoryKeyValueStore m_kv;
    std::unique_ptr<storage::StorageService> m_storage;
    std::unique_ptr<HmemService> m_service;
    int64_t m_counter = 1;
};

} // namespace zornes::memory::testing
