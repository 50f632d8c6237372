#pragma once
// Whether one release version is newer than another. Pure, any thread.

#include <string_view>

namespace zornes::updates {

/// True when `candidate` is newer than `current`: one leading "v" or "V"
/// dropped, parts split at "." and read as whole numbers (a missing part is
/// 0); a part of either that is not a number never counts as newer.
bool isNewerVersion(std::string_view candidate, std::string_view current);

} // namespace zornes::updates
