#pragma once
// `RunArtifactWriter`: every save a run makes of its artifacts, while it
// streams and at its end. It keeps each artifact as the run last stored or
// adopted it and writes the run's record over that, at that revision; a write
// refused as stale (the person pinned, edited, refined or saved a version
// meanwhile, or a task operation replaced it) is read again and merged here:
// what the person owns survives the run's record (a pin, `retried`, content
// they saved, a version above the run's) and the run keeps writing only what
// it owns (its content while nobody else saved one, its type and its metadata
// stamps). Core thread only.

#include "core/foundation/result.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/runs/artifact_records.hpp"

#include <map>
#include <optional>
#include <string>

namespace zornes::runs {

/// The run's record of an artifact over the stored one. The stored record keeps its name, creation time,
/// score, prompt, pin and `retried`; unless `userContent`, it takes the run's type and content, and a new
/// content becomes version `runVersion` (the stored one's next when not given); the run's metadata stamps
/// replace the stored ones, and an artifact stored as dynamic stays dynamic.
ArtifactRecord runRecordOver(const ArtifactRecord& fresh, ArtifactRecord stored, bool userContent,
                             std::optional<int64_t> runVersion);

class RunArtifactWriter {
public:
    /// A record stored before the run wrote it (a continued run's work, a retried task's new artifact):
    /// the run's saves of that id keep what it holds.
    void adopt(const ArtifactRecord& stored);
    /// Forgets an artifact deleted meanwhile: the next save of it stores the run's record anew.
    void forget(const std::string& id);
    /// Saves the run's record of an artifact, merged over what is stored; gives what was stored.
    Result<ArtifactRecord> save(storage::StorageService& storage, const ArtifactRecord& fresh);

private:
    struct Known {
        /// As last stored or adopted, with its revision.
        ArtifactRecord stored;
        /// Someone else saved a content since: the run no longer writes one.
        bool userContent = false;
        /// The version the run's content has in this run, once the run wrote one over an adopted record.
        std::optional<int64_t> runVersion;
        /// Whether the record was the run's own from its first write.
        bool created = false;
    };

    ArtifactRecord intended(const ArtifactRecord& fresh, const Known& known) const;

    std::map<std::string, Known> m_known;
};

} // namespace zornes::runs
