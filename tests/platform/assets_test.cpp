/*
 * Follows a page's asset request from URI to bytes: request_path reduces the URI to a rooted path,
 * serve_asset looks that up in the embedded table, and the result carries decompressed bytes with
 * a type taken from the extension. Damaged or oversized Brotli data must come back as an error
 * value.
 */
#include "platform/assets.hpp"

#include <gtest/gtest.h>

#include "app-config/app_context.hpp"

namespace platform {
namespace {

TEST(Assets, ContentTypeByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Matching ignores case, as .CSS shows. A dot in a directory name is no extension, so
  // /dir.d/file falls back to the generic type.
  const Case cases[] = {{"/index.html", "text/html"},          {"/assets/index-Y0-R6aGS.js", "text/javascript"},
                        {"/assets/a.CSS", "text/css"},         {"/assets/MainLogo-M5kwOowS.svg", "image/svg+xml"},
                        {"/icon.png", "image/png"},            {"/a.woff2", "font/woff2"},
                        {"/noext", "application/octet-stream"}, {"/dir.d/file", "application/octet-stream"},
                        {"/a.unknown", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(Assets, RequestPathDropsSchemeHostQueryAndHash) {
  struct Case {
    const char* uri;
    const char* path;
  };
  // An empty path and a bare slash both mean /index.html, and a relative name gains its leading
  // slash, so lookups see one form.
  const Case cases[] = {{"app://localhost/index.html#/login", "/index.html"},
                        {"app://localhost/assets/a.js?v=1", "/assets/a.js"},
                        {"app://localhost/", "/index.html"},
                        {"app://localhost", "/index.html"},
                        {"/icon.svg", "/icon.svg"},
                        {"index.html", "/index.html"}};
  for (const auto& c : cases) EXPECT_EQ(request_path(c.uri), c.path) << c.uri;
}

TEST(Assets, ServesEmbeddedFilesDecompressed) {
  const auto assets = ulmaren_lib::app_config::embedded_assets();
  const auto page = serve_asset(assets, "app://localhost/index.html#/options");
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->content_type, "text/html");
  const std::string text(page->bytes.begin(), page->bytes.end());
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(text.rfind("<!doctype html>", 0), 0u);
  EXPECT_NE(text.find("id=\"root\""), std::string::npos);

  const auto bridge = serve_asset(assets, "app://localhost/assets/ulmaren-bridge.js");
  ASSERT_TRUE(bridge);
  EXPECT_EQ(bridge->content_type, "text/javascript");

  const auto missing = serve_asset(assets, "app://localhost/nope.js");
  ASSERT_FALSE(missing);
  // The message names the reduced path, not the full URI.
  EXPECT_EQ(missing.error().message, "asset not found: /nope.js");
}

TEST(Assets, BrokenBrotliIsAnErrorNotACrash) {
  const auto assets = ulmaren_lib::app_config::embedded_assets();
  // front() on an empty table would be undefined, so the test stops here first.
  ASSERT_FALSE(assets.empty());
  const auto& good = assets.front().brotli;
  const std::vector<std::uint8_t> bytes(good.begin(), good.end());
  const auto plain = brotli_decompress(bytes);
  ASSERT_TRUE(plain);

  const std::vector<std::uint8_t> truncated(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2));
  EXPECT_FALSE(brotli_decompress(truncated));
  std::vector<std::uint8_t> trailing = bytes;
  // One byte after a complete stream is enough to refuse it; decoding must consume the input
  // exactly.
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decompress(trailing));
  const std::vector<std::uint8_t> garbage(64, 0xff);
  EXPECT_FALSE(brotli_decompress(garbage));
  // The limit is inclusive: one byte below the plain size fails, and the exact size on the next
  // line succeeds.
  EXPECT_FALSE(brotli_decompress(bytes, plain->size() - 1));  // output limit
  EXPECT_TRUE(brotli_decompress(bytes, plain->size()));
}

}  // namespace
}  // namespace platform
