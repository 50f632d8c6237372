#pragma once
// Handing a produced file to its store as soon as a call ends: the store
// takes the bytes (moved, never copied) and gives the file's address, so no
// caller holds a round's files until the last round. Core thread.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/logger.hpp"
#include "core/gateway/gateway_types.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

namespace zornes::gateway {

/// Stores a produced file, its bytes moved in; the address it was stored under, or nothing when it
/// could not be stored.
using StoreFile = std::function<boost::asio::awaitable<std::optional<std::string>>(GeneratedFile file)>;

/// A produced file once handed to a `StoreFile`: its name, its type as the tool gave it, and its address.
struct HandedFile {
    std::string name;
    std::string mimeType;
    /// Nothing when it could not be stored, or was not because the call was cancelled first.
    std::optional<std::string> address;
};

/// Hands one produced file to `store`, its bytes moved in. Nothing is stored without a store or once
/// `signal` is cancelled (a cancelled or deleted run stores no more); a store that throws leaves the file
/// without an address (logged).
inline boost::asio::awaitable<HandedFile> handOverFile(GeneratedFile file, StoreFile store, CancelSignal signal)
{
    HandedFile handed{file.name, file.mimeType, std::nullopt};
    if (!store || (signal && signal->cancelled()))
        co_return handed;
    try {
        auto storing = store(std::move(file));
        handed.address = co_await std::move(storing);
    } catch (const std::exception& error) {
        log::warn("[producedFiles]", "the produced file {} could not be stored: {}", handed.name, error.what());
    }
    co_return handed;
}

} // namespace zornes::gateway
