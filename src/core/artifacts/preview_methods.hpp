#pragma once
// The core methods of the preview frames: "previews.open" ({html} → {url}, the
// document's own address) and "previews.close" ({url} → {closed}). Core thread
// only; the documents are shared with the shell, which serves them.

#include "core/artifacts/preview_documents.hpp"
#include "core/foundation/method_registry.hpp"

#include <memory>

namespace zornes::artifacts {

void installPreviewMethods(core::MethodRegistry& methods, std::shared_ptr<PreviewDocuments> documents);

} // namespace zornes::artifacts
