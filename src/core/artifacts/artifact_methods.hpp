#pragma once
// The core methods of the artifact viewer: "artifacts.downloadName" (the
// name and format of the file an artifact is downloaded as),
// "artifacts.bundle" (that file, built on a strand of the worker, its
// includes fetched there, and written to the `path` the save dialog granted
// as it is made, or answered as Base64 without one, with its format and the
// includes packed and skipped), "artifacts.refine" (rewrite a stored artifact by an
// instruction and save it as its next version) and "artifacts.refineHtml"
// (rewrite a document by a change to one of its elements, unsaved, for the
// viewer to review; a call given a `callId` is cancelled by
// "artifacts.cancelRefine" with that id) and "artifacts.refineMarkdown" (the
// same for chosen blocks of a Markdown document). A saved refine is told to `onRefined`
// (memory learns the instruction as a correction). Core thread only.

#include "core/artifacts/asset_fetcher.hpp"
#include "core/foundation/method_registry.hpp"
#include "core/foundation/sources.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/planning/generate_for_mode.hpp"

#include <boost/asio/ssl/context.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace zornes::artifacts {

/// Told of every refine that was saved: the artifact's id and the user's instruction.
using RefineObserver = std::function<void(const std::string& artifactId, const std::string& instruction)>;

struct ArtifactServices {
    storage::StorageService* storage = nullptr;
    const planning::GenerateForModeServices* models = nullptr;
    Sources sources;
    /// Where a bundle's includes may be fetched from (web reading's guard).
    tools::web::AddressGuard includeAddresses = tools::web::publicAddressesOnly();
    RefineObserver onRefined;
    /// Fetches a bundle's includes, zips, encodes and writes the downloads.
    core::WorkerPool* worker = nullptr;
    /// The resolved path when the save dialog granted it for writing, else empty.
    std::function<std::filesystem::path(const std::filesystem::path&)> admitWrite;
    /// The TLS context the includes are fetched with (the core client's; the system store's when empty),
    /// made once: building one reads the whole certificate store.
    std::shared_ptr<boost::asio::ssl::context> tls;
};

/// Registers the methods; the services must outlive the registry.
void installArtifactMethods(core::MethodRegistry& methods, ArtifactServices services);

} // namespace zornes::artifacts
