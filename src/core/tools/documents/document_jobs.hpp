#pragma once
// The operations the document worker runs on outside bytes: PDF text (the
// web's and the file tool's), PDF split, merge and creation, OCR and the
// image tools. Each reads its checked arguments and caps from the job and
// answers its value and files, or its own refusal. Blocking; the worker's
// thread only.

#include "core/tools/documents/document_job.hpp"

namespace zornes::tools::documents {

/// Runs one job. An operation's refusal is an answer; std::bad_alloc escapes.
DocumentAnswer runDocumentJob(DocumentJob job);

} // namespace zornes::tools::documents
