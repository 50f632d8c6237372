#pragma once
// The core methods of the produced files the viewer lists: "files.describe"
// {addresses} answers {files: [{address, size, mimeType} or null]} for each
// "zornes://files/<id>" address, and "files.save" {address, path} copies the
// file to a path the save dialog returned. The copy runs on the worker pool.
// Core thread.

#include "core/foundation/method_registry.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/runs/workspace/granted_files.hpp"

#include <filesystem>

namespace zornes::runs {

struct ProducedFileMethodDeps {
    /// The folder the produced files are kept in.
    std::filesystem::path folder;
    GrantedFiles& granted;
    core::WorkerPool& worker;
};

void installProducedFileMethods(core::MethodRegistry& methods, ProducedFileMethodDeps deps);

} // namespace zornes::runs
