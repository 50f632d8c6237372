#pragma once
// `StoredRunIndex<Entry>`: one small entry per stored run, kept newest first,
// so that a listing does not read and decode every stored run's record. The
// storage service tells it which runs changed; it re-reads only those at the
// next listing, and reads all of them at the first listing and after an
// import. The texts are read from the file on a worker pool, through a
// connection of its own, and decoded there by `decode`, which must be pure;
// the core only hands over the runs memory holds over the file's. A damaged
// run is left out. Core thread only.

#include "core/foundation/json.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/foundation/storage/storage_subscription.hpp"
#include "core/foundation/storage/store_reader.hpp"
#include "core/foundation/storage/stored_text.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/runs/run_records.hpp"
#include "core/runs/value_or_throw.hpp"
#include "net_server/async_mutex.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

namespace zornes::runs {

/// {createdAt, id}.
using RunOrder = std::pair<int64_t, std::string>;

/// Newest first; equal times in id order.
struct NewestRunFirst {
    bool operator()(const RunOrder& a, const RunOrder& b) const
    {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    }
};

template <typename Entry>
class StoredRunIndex {
public:
    using Entries = std::map<RunOrder, Entry, NewestRunFirst>;
    using Decode = Entry (*)(const RunRecord&);

    /// Listens to `storage`'s run writes while it lives.
    StoredRunIndex(storage::StorageService& storage, Decode decode) : m_storage(storage), m_decode(decode)
    {
        m_subscription = storage::StorageSubscription(m_storage.onRunsChanged([this](const Json& key) {
            if (key.is_string())
                m_dirty.insert(key.get<std::string>());
            else
                m_stale = true;
        }));
    }
    StoredRunIndex(const StoredRunIndex&) = delete;
    StoredRunIndex& operator=(const StoredRunIndex&) = delete;

    /// `answer(entries)` over the entries brought up to date, the changed runs decoded on `parser`. A listing
    /// that comes while they decode waits for them; the core thread answers other calls meanwhile. Throws
    /// CoreError when storage fails (every run is then read again at the next listing).
    template <typename Answer>
    boost::asio::awaitable<std::invoke_result_t<Answer&, const Entries&>> listOnPool(core::WorkerPool& parser,
                                                                                     Answer answer)
    {
        auto locking = m_turn.lock();
        auto turn = co_await std::move(locking);
        if (m_stale || !m_dirty.empty()) {
            try {
                ToRead read = readChanged();
                const bool all = read.all;
                auto decoding = parser.run([read = std::move(read), decode = m_decode,
                                            database = valueOrThrow(m_storage.fileToRead())]() mutable {
                    return readAndDecode(std::move(read), decode, database);
                });
                apply(all, co_await std::move(decoding));
            } catch (...) {
                m_stale = true;
                throw;
            }
        }
        co_return answer(m_entries);
    }

private:
    struct Decoded {
        RunOrder order;
        Entry entry;
    };
    /// The runs to read again, and whether they are all of them: read from the file on the pool (every run
    /// when `wholeFile`, else those of `fromFile`), or already read on the core (`read`).
    struct ToRead {
        bool all = false;
        bool wholeFile = false;
        std::vector<storage::RunToRead> fromFile;
        std::vector<std::pair<std::string, std::optional<storage::StoredRecord>>> read;
    };
    using DecodedRuns = std::vector<std::pair<std::string, std::optional<Decoded>>>;

    ToRead readChanged()
    {
        // A file the storage service refused (damaged, newer than this build) is not read past it.
        if (const auto& failure = m_storage.failure())
            throw CoreError(*failure);
        ToRead toRead;
        toRead.all = m_stale;
        if (!m_stale) {
            for (const std::string& id : m_dirty)
                toRead.fromFile.push_back(valueOrThrow(m_storage.runToRead(Json(id))));
        } else if (m_storage.holdsUnsavedRuns()) {
            // Rare (the file turned unwritable): the listing is read here, with memory's runs over the file's.
            for (storage::StoredRecord& stored : valueOrThrow(m_storage.getStoredRuns()))
                toRead.read.emplace_back(std::string(), std::move(stored));
        } else {
            toRead.wholeFile = true;
        }
        // Writes told from now on land in the dirty set and are read at the next listing.
        m_dirty.clear();
        m_stale = false;
        return toRead;
    }

    static DecodedRuns readAndDecode(ToRead toRead, Decode decode, const std::filesystem::path& database)
    {
        if (toRead.wholeFile || !toRead.fromFile.empty()) {
            storage::StoreReader reader(database);
            if (toRead.wholeFile)
                for (std::string& text : valueOrThrow(reader.texts(storage::Store::Runs)))
                    toRead.read.emplace_back(std::string(),
                                             storage::StoredRecord(std::in_place_type<std::string>, std::move(text)));
            for (storage::RunToRead& run : toRead.fromFile) {
                std::string id = run.id.get<std::string>();
                toRead.read.emplace_back(std::move(id), valueOrThrow(reader.run(std::move(run))));
            }
        }
        DecodedRuns out;
        out.reserve(toRead.read.size());
        for (auto& [id, stored] : toRead.read) {
            std::optional<Json> parsed =
                stored ? storage::parseStoredRecord(storage::Store::Runs, std::move(*stored)) : std::nullopt;
            if (!parsed) {
                // Every run is read again: a damaged one is left out, as a gone one is.
                if (!toRead.all)
                    out.emplace_back(id, std::nullopt);
                continue;
            }
            RunRecord record = runRecordFromJson(*parsed);
            std::string key = record.id;
            RunOrder order{record.createdAt, record.id};
            out.emplace_back(std::move(key), Decoded{std::move(order), decode(record)});
        }
        return out;
    }

    void apply(bool all, DecodedRuns decoded)
    {
        if (all) {
            m_entries.clear();
            m_createdAt.clear();
        }
        for (auto& [id, run] : decoded) {
            if (run)
                put(std::move(*run));
            else
                erase(id);
        }
    }

    void put(Decoded decoded)
    {
        const std::string& id = decoded.order.second;
        erase(id);
        m_createdAt[id] = decoded.order.first;
        m_entries.emplace(std::move(decoded.order), std::move(decoded.entry));
    }

    void erase(const std::string& id)
    {
        auto it = m_createdAt.find(id);
        if (it == m_createdAt.end())
            return;
        m_entries.erase(RunOrder{it->second, id});
        m_createdAt.erase(it);
    }

    storage::StorageService& m_storage;
    Decode m_decode;
    bool m_stale = true;
    std::set<std::string> m_dirty;
    Entries m_entries;
    std::map<std::string, int64_t> m_createdAt;
    /// One read on the pool at a time, so changes apply in the order they were told.
    net_server::AsyncMutex m_turn;
    /// Last, so that it stops before what it fills goes.
    storage::StorageSubscription m_subscription;
};

} // namespace zornes::runs
