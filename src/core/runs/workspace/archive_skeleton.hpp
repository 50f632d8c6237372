#pragma once
// The part of an archive's record that an import reads and rewrites: its key,
// its references to other records (through which copies keep their links)
// and the schedule fields an import sets. An import's analysis keeps only
// these skeletons, so an archive's contents never stay in memory, and puts
// each one back over its record as it writes the record. Pure; any thread.

#include "core/foundation/json.hpp"

#include <string_view>

namespace zornes::runs {

/// The fields of `record` that the import reads or rewrites, in the record's order.
Json skeletonOf(std::string_view list, const Json& record);

/// `record` with `skeleton`'s fields in place of its own ones: changed ones where they stand, new ones at
/// the end in the skeleton's order, and those the skeleton no longer holds removed.
void overlaySkeleton(std::string_view list, Json& record, const Json& skeleton);

} // namespace zornes::runs
