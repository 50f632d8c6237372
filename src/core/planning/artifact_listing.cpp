#include "core/planning/artifact_listing.hpp"

#include "core/foundation/storage/store_reader.hpp"

namespace zornes::planning {

Json readArtifactListing(const std::filesystem::path& database)
{
    storage::StoreReader reader(database);
    Json listing = Json::array();
    auto walked = reader.visit(storage::Store::Artifacts, [&listing](Json record) -> Result<void> {
        record.erase("content");
        listing.push_back(std::move(record));
        return {};
    });
    if (walked.has_error())
        throw CoreError(walked.error());
    return listing;
}

} // namespace zornes::planning
