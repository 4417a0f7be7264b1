// How the shell turns a web view's request path into an answer from the asset table.
#include <gtest/gtest.h>

#include "platform/gtk/webview_assets.h"

namespace dravik::platform {
namespace {

AssetProvider test_table() {
  return asset_table_provider(AssetTable{
      {"/recorder.html", {"text/html", "<p>recorder</p>"}},
      {"/assets/global.js", {"text/javascript", "global();"}},
      {"/fonts/Geist/webfonts/Geist[wght].woff2", {"font/woff2", std::string("\0\1\xff", 3)}},
      {"/settings/index.html", {"text/html", "<p>settings</p>"}},
      {"/broken.html", {"text/html", "caf\xe9"}},
      {"/raw.bin", {"application/octet-stream", "caf\xe9"}},
      {"/100%.txt", {"text/plain", "literal percent"}},
  });
}

struct RequestCase {
  const char* path;
  int status;
  const char* mime_type;
  std::string body;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const RequestCase& row, std::ostream* out) { *out << row.path; }

class AssetRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(AssetRequest, AnswersFromTheTable) {
  const RequestCase& c = GetParam();
  AssetAnswer answer = answer_asset_request(test_table(), c.path);
  EXPECT_EQ(answer.status, c.status);
  EXPECT_EQ(answer.mime_type, c.mime_type);
  EXPECT_EQ(answer.body, c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AssetRequest,
    ::testing::Values(
        RequestCase{"/recorder.html", 200, "text/html", "<p>recorder</p>"},
        // The ".html" fallback, also after the one trailing "/" is dropped.
        RequestCase{"/recorder", 200, "text/html", "<p>recorder</p>"},
        RequestCase{"/recorder.html/", 200, "text/html", "<p>recorder</p>"},
        // The "/index.html" fallback.
        RequestCase{"/settings", 200, "text/html", "<p>settings</p>"},
        // Percent escapes are decoded before the lookup; a "%" without two hex digits stays.
        RequestCase{"/fonts/Geist/webfonts/Geist%5Bwght%5D.woff2", 200, "font/woff2",
                    std::string("\0\1\xff", 3)},
        RequestCase{"/100%.txt", 200, "text/plain", "literal percent"},
        // Empty components, "." and "\" separators fold away.
        RequestCase{"/assets//global.js", 200, "text/javascript", "global();"},
        RequestCase{"/assets\\global.js", 200, "text/javascript", "global();"},
        RequestCase{"/./assets/global.js", 200, "text/javascript", "global();"},
        // ".." stays in the key, so it never reaches a file outside its folder.
        RequestCase{"/assets/../recorder.html", 404, "text/plain",
                    "asset not found: assets/../recorder.html"},
        // There is no "index.html": the root and the empty path find nothing.
        RequestCase{"/", 404, "text/plain", "asset not found: index.html"},
        RequestCase{"", 404, "text/plain", "asset not found: index.html"},
        RequestCase{"/missing.js", 404, "text/plain", "asset not found: missing.js"},
        // Pages are sent as valid UTF-8; other files byte for byte.
        RequestCase{"/broken.html", 200, "text/html", "caf\xef\xbf\xbd"},
        RequestCase{"/raw.bin", 200, "application/octet-stream", "caf\xe9"}));

TEST(AssetMimeType, FollowsTheFileName) {
  EXPECT_EQ(mime_type_for_key("/recorder.html"), "text/html");
  EXPECT_EQ(mime_type_for_key("/assets/global-B-tdzfZP.js"), "text/javascript");
  EXPECT_EQ(mime_type_for_key("/assets/global.css"), "text/css");
  EXPECT_EQ(mime_type_for_key("/locales/en/recorder.json"), "application/json");
  EXPECT_EQ(mime_type_for_key("/logo-white.png"), "image/png");
  EXPECT_EQ(mime_type_for_key("/fonts/Geist/webfonts/Geist[wght].woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for_key("/no-extension"), "application/octet-stream");
}

}  // namespace
}  // namespace dravik::platform
