#pragma once
// The `fs` facility: `exists` inside the allowed folders; `read_file` and
// `read_text_file` only of files the open dialog returned; `write_file` only to
// files the save dialog returned. Paths are resolved before every check.
// Main thread.

#include "shell/facility.hpp"
#include "shell/file_scope.hpp"

namespace zornes::shell {

class FileFacility : public Facility {
public:
    FileFacility(const FileScope& scope, FileGrants& grants);

    std::string_view name() const override { return "fs"; }
    bool call(std::string_view operation, const nlohmann::json& args, Reply& reply) override;

private:
    zornes::Result<nlohmann::json> exists(const nlohmann::json& args) const;
    zornes::Result<nlohmann::json> read(const nlohmann::json& args, bool as_text) const;
    zornes::Result<nlohmann::json> write(const nlohmann::json& args) const;

    const FileScope& m_scope;
    FileGrants& m_grants;
};

} // namespace zornes::shell
