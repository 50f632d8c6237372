#pragma once
// JSON text written as JavaScript source that evaluates to what JSON.parse
// gives for it. The two differ only in a "__proto__" key: in an object literal
// it sets the object's prototype instead of making a property, so it is
// written as a computed key (`["__proto__"]:`), which makes an own property.
// The rest of the text is kept byte for byte. Pure, any thread.

#include <string>
#include <string_view>

namespace zornes::js {

/// Appends `json` (valid JSON text) to `out` as a JavaScript expression of the same value.
void appendJsonAsScript(std::string& out, std::string_view json);

} // namespace zornes::js
