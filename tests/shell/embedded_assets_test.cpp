/*
 * Checks the content type chosen from a path, then the lookup of files inside a GResource bundle.
 * Each bundled file is read back through EmbeddedAssets and compared with its source on disk and
 * with the type that content_type_for gives for the same path. find and contains must agree, both
 * on paths that exist and on those that do not.
 */
#include "shell/content_type.hpp"
#include "shell/embedded_assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

extern "C" GResource* zornes_fixture_get_resource(void);

namespace zornes::shell {
namespace {

TEST(ContentTypeTest, ByKind)
{
    // The ending in the last path segment decides, and capitals make no difference: worker.MJS is
    // a script, while the dot in /assets.js/blob belongs to a folder and the file falls back to
    // plain bytes.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/index.html", "text/html"},
        {"/Zornes-intro.html", "text/html"},
        {"/assets/main-AB12.js", "text/javascript"},
        {"/assets/worker.MJS", "text/javascript"},
        {"/assets/style-X.css", "text/css"},
        {"/assets/data.json", "application/json"},
        {"/assets/engine.wasm", "application/wasm"},
        {"/assets/stdlib.zip", "application/zip"},
        {"/assets/fonts/inter-400.woff2", "font/woff2"},
        {"/assets/logo.svg", "image/svg+xml"},
        {"/assets/logo.png", "image/png"},
        {"/.htaccess", "text/plain"},
        {"/assets/README", "application/octet-stream"},
        {"/assets.js/blob", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases)
        EXPECT_EQ(content_type_for(path), type) << path;
}

std::string source_file(const std::string& relative)
{
    std::ifstream in(std::string(ZORNES_FIXTURE_DIR) + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(EmbeddedAssetsTest, CompressedFilesFoundByPathAndDecompressed)
{
    EmbeddedAssets assets(zornes_fixture_get_resource(), std::string(UI_RESOURCE_PREFIX));
    for (std::string path : {"/index.html", "/assets/app.mjs", "/.htaccess", "/assets/fonts/face.woff2"}) {
        SCOPED_TRACE(path);
        guint32 flags = 0;
        ASSERT_TRUE(g_resource_get_info(zornes_fixture_get_resource(), (std::string(UI_RESOURCE_PREFIX) + path).c_str(),
                                        G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, &flags, nullptr));
        // Without this check the comparison below could pass on a bundle that needs no
        // decompression.
        EXPECT_TRUE(flags & G_RESOURCE_FLAGS_COMPRESSED);
        auto file = assets.find(path);
        ASSERT_TRUE(file.has_value());
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(file->bytes, &size));
        EXPECT_EQ(std::string(data, size), source_file(path));
        EXPECT_EQ(file->content_type, content_type_for(path));
        // find hands over a reference to the bytes, which the caller has to release.
        g_bytes_unref(file->bytes);
        EXPECT_TRUE(assets.contains(path));
    }
    // Paths are looked up as written: /assets/../index.html is not folded into /index.html, the
    // leading slash is required, and a folder is not a file.
    for (std::string path : {"/missing.html", "/", "", "index.html", "/assets/../index.html", "/assets"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(assets.find(path).has_value());
        EXPECT_FALSE(assets.contains(path));
    }
}

} // namespace
} // namespace zornes::shell
