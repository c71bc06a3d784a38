#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>
#include <vector>

using namespace tolvix::shell;

namespace {

std::vector<uint8_t> compress(const std::string& text) {
    std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

}  // namespace

TEST(AssetTable, DecodesStoredFilesAndKnowsNothingElse) {
    std::string page = "<!doctype html><p>Bonjour é</p>" + std::string(5000, 'x');
    auto packed = compress(page);
    auto damaged = packed;
    damaged.resize(damaged.size() / 2);
    EmbeddedFile files[] = {{"/index.html", packed.data(), packed.size(), page.size()},
                            {"/broken.js", damaged.data(), damaged.size(), page.size()}};
    AssetTable table(files);
    EXPECT_EQ(table.read("/index.html"), page);
    EXPECT_EQ(table.read("/missing.js"), std::nullopt);
    EXPECT_EQ(table.read("index.html"), std::nullopt);
    EXPECT_EQ(table.read("/broken.js"), std::nullopt);
}

TEST(ContentType, ByExtension) {
    EXPECT_EQ(content_type("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type("/assets/index-x.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(content_type("/assets/index-x.css"), "text/css; charset=utf-8");
    EXPECT_EQ(content_type("/assets/logo-tolvix-x.svg"), "image/svg+xml");
    EXPECT_EQ(content_type("/blob"), "application/octet-stream");
}

// The page as built: what index.html names is in the table, and it carries no inline script or style,
// which the page's security policy would block.
TEST(EmbeddedPage, IndexNamesOnlyEmbeddedFilesAndNoInlineCode) {
    AssetTable table(embedded_files());
    auto index = table.read("/index.html");
    ASSERT_TRUE(index);
    EXPECT_NE(index->find("lang=\"fr\""), std::string::npos);
    EXPECT_NE(index->find("<title>Tolvix</title>"), std::string::npos);
    EXPECT_NE(index->find("id=\"root\""), std::string::npos);
    std::regex script(R"(<script([^>]*)>([\s\S]*?)</script>)");
    int modules = 0;
    for (auto it = std::sregex_iterator(index->begin(), index->end(), script); it != std::sregex_iterator(); ++it) {
        EXPECT_EQ((*it)[2].str(), "") << "inline script";
        EXPECT_NE((*it)[1].str().find("type=\"module\""), std::string::npos);
        ++modules;
    }
    EXPECT_EQ(modules, 1);
    EXPECT_EQ(index->find("<style"), std::string::npos);
    std::regex ref(R"re((?:src|href)="\./([^"]+)")re");
    int refs = 0;
    for (auto it = std::sregex_iterator(index->begin(), index->end(), ref); it != std::sregex_iterator(); ++it, ++refs)
        EXPECT_TRUE(table.find("/" + (*it)[1].str())) << (*it)[1].str();
    EXPECT_GE(refs, 3);  // script, style sheet, icon
    for (const auto& f : table.files()) EXPECT_TRUE(table.read(f.path)) << f.path;
}
