#include "core/runs/workspace/produced_file_methods.hpp"

#include "core/foundation/cloexec_file.hpp"
#include "core/foundation/method_params.hpp"
#include "core/tools/generated_file_store.hpp"

#include <memory>

namespace zornes::runs {

namespace asio = boost::asio;

namespace {

std::string fileIdOf(const Json& params)
{
    std::string address = core::requireText(params, "address");
    auto id = tools::generatedFileId(address);
    if (!id)
        throw CoreError("invalid_params", "Not the address of a produced file: " + address);
    return *id;
}

Json describe(const std::filesystem::path& folder, const Json& address)
{
    auto id = address.is_string() ? tools::generatedFileId(address.get<std::string>()) : std::nullopt;
    if (!id)
        return nullptr;
    std::error_code error;
    auto size = std::filesystem::file_size(folder / *id, error);
    if (error)
        return nullptr;
    CloexecFile type(folder / (*id + ".type"), std::ios::in);
    std::string mime;
    std::getline(type, mime);
    return Json{{"address", address}, {"size", size}, {"mimeType", mime.empty() ? "application/octet-stream" : mime}};
}

/// Copies the stored file to `target`; the message when it cannot.
std::optional<std::string> copyFile(const std::filesystem::path& folder, const std::string& id,
                                    const std::filesystem::path& target)
{
    auto file = tools::readGeneratedFile(folder, id);
    if (!file)
        return "The file is no longer stored.";
    CloexecFile out(target, std::ios::out | std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file->data.data()), static_cast<std::streamsize>(file->data.size()));
    out.close();
    if (!out)
        return "Writing " + target.string() + " failed.";
    return std::nullopt;
}

asio::awaitable<Json> saveMethod(std::shared_ptr<ProducedFileMethodDeps> deps, Json params)
{
    const std::string id = fileIdOf(params);
    std::filesystem::path target = deps->granted.admit(core::requireText(params, "path"), true);
    if (target.empty())
        throw CoreError("forbidden", "Choose where to save the file with the save dialog first.");
    auto copying = deps->worker.run([folder = deps->folder, id, target] { return copyFile(folder, id, target); });
    std::optional<std::string> failure = co_await std::move(copying);
    if (failure)
        throw CoreError("save_failed", *failure);
    co_return Json{{"saved", true}};
}

} // namespace

void installProducedFileMethods(core::MethodRegistry& methods, ProducedFileMethodDeps given)
{
    auto deps = std::make_shared<ProducedFileMethodDeps>(std::move(given));
    methods.add("files.describe", [deps](Json params) -> asio::awaitable<Json> {
        Json files = Json::array();
        for (const Json& address : core::requireList(params, "addresses"))
            files.push_back(describe(deps->folder, address));
        co_return Json{{"files", std::move(files)}};
    });
    methods.add("files.save", [deps](Json params) { return saveMethod(deps, std::move(params)); });
}

} // namespace zornes::runs
