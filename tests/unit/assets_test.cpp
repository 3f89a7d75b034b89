/*
 * Runs request paths through serve_asset against a small table of files and checks which file
 * answers, and with what body, type and content security policy. One fixture, built on first use,
 * serves most of these tests; it has hashes for all pages and one for /index.html alone, so that
 * the two kinds can be told apart. Policy building and type lookup are also tested on their own,
 * without a table.
 */
#include <gtest/gtest.h>

#include "framework/assets.hpp"
#include "support/asset_fixture.hpp"

namespace {

const std::string policy = "default-src 'self'; script-src 'self' blob:; style-src 'self'";

const AssetFixture& fixture() {
    static const AssetFixture assets({{"/index.html", "<p>index</p>"},
                                      {"/about.html", "<p>about</p>"},
                                      {"/docs/index.html", "<p>docs</p>"},
                                      {"/assets/app-1.js", "console.log(1)"},
                                      {"/caf\xC3\xA9.txt", "cafe"},
                                      {"/broken.html", "bad \xFF byte"}},
                                     {"'sha256-A'", "'sha256-B'"},
                                     {{"/index.html", {"'sha256-INLINE'"}}});
    return assets;
}

struct LookupCase {
    const char* path;
    const char* key;
};

class AssetLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookup, ServesTheExpectedFile) {
    auto response = fw::serve_asset(fixture().table(), policy, GetParam().path);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->key, GetParam().key);
}

// A name is found as it stands, with .html added or with /index.html added, after percent escapes
// are decoded. So /about/ gives /about.html and /docs gives /docs/index.html, while /assets, a
// directory without an index, gets the root page, as do unknown routes such as /course/42.
INSTANTIATE_TEST_SUITE_P(
    Paths, AssetLookup,
    testing::Values(LookupCase{"/", "/index.html"}, LookupCase{"", "/index.html"},
                    LookupCase{"/index.html", "/index.html"},
                    LookupCase{"/course/42", "/index.html"}, LookupCase{"/assets", "/index.html"},
                    LookupCase{"/assets/", "/index.html"}, LookupCase{"/about", "/about.html"},
                    LookupCase{"/about/", "/about.html"}, LookupCase{"/docs", "/docs/index.html"},
                    LookupCase{"/assets/app-1.js", "/assets/app-1.js"},
                    LookupCase{"/assets%2Fapp-1.js", "/assets/app-1.js"},
                    LookupCase{"/caf%C3%A9.txt", "/caf\xC3\xA9.txt"},
                    LookupCase{"/caf%c3%a9.txt", "/caf\xC3\xA9.txt"},
                    // Malformed escapes and invalid UTF-8 fall back instead of failing.
                    LookupCase{"/%", "/index.html"}, LookupCase{"/%zz", "/index.html"},
                    LookupCase{"/%4", "/index.html"}, LookupCase{"/%C3", "/index.html"},
                    LookupCase{"/%FF%FE/x", "/index.html"}, LookupCase{"/\xFF", "/index.html"},
                    LookupCase{"//", "/index.html"}, LookupCase{"/%00", "/index.html"}));

TEST(AssetServing, RootAndIndexGiveTheSamePageAndPolicy) {
    auto root = fw::serve_asset(fixture().table(), policy, "/");
    auto index = fw::serve_asset(fixture().table(), policy, "/index.html");
    ASSERT_TRUE(root && index);
    EXPECT_EQ(root->body, "<p>index</p>");
    EXPECT_EQ(root->body, index->body);
    EXPECT_EQ(root->mime_type, "text/html; charset=utf-8");
    ASSERT_TRUE(root->content_security_policy.has_value());
    EXPECT_EQ(root->content_security_policy, index->content_security_policy);
    // Only script-src grows: first the hashes of all pages, then the one for /index.html.
    EXPECT_EQ(*root->content_security_policy,
              "default-src 'self'; script-src 'self' blob: 'sha256-A' 'sha256-B' "
              "'sha256-INLINE'; style-src 'self'");
}

TEST(AssetServing, OnlyPagesCarryAPolicyAndOtherPagesLackTheInlineHash) {
    auto script = fw::serve_asset(fixture().table(), policy, "/assets/app-1.js");
    ASSERT_TRUE(script);
    EXPECT_FALSE(script->content_security_policy.has_value());
    EXPECT_EQ(script->mime_type, "text/javascript; charset=utf-8");
    auto about = fw::serve_asset(fixture().table(), policy, "/about");
    ASSERT_TRUE(about && about->content_security_policy);
    // The inline hash belongs to /index.html; here it would allow a script this page does not
    // hold.
    EXPECT_EQ(about->content_security_policy->find("INLINE"), std::string::npos);
    EXPECT_NE(about->content_security_policy->find("'sha256-B'"), std::string::npos);
}

// FF never occurs in UTF-8, so it gives way to U+FFFD, the three bytes EF BF BD, and the text
// around it stays.
TEST(AssetServing, InvalidUtf8InAPageIsReplaced) {
    auto page = fw::serve_asset(fixture().table(), policy, "/broken");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, "bad \xEF\xBF\xBD byte");
}

// The fallback needs a file too: without /index.html an unknown path gives no response, while
// files that exist are still served.
TEST(AssetServing, NoIndexMeansNotFound) {
    AssetFixture assets({{"/a.js", "x"}}, {}, {});
    EXPECT_FALSE(fw::serve_asset(assets.table(), policy, "/missing").has_value());
    EXPECT_TRUE(fw::serve_asset(assets.table(), policy, "/a.js").has_value());
}

struct PolicyCase {
    const char* configured;
    const char* served;
};

class PagePolicy : public testing::TestWithParam<PolicyCase> {};

TEST_P(PagePolicy, AddsSelfAndHashesToScriptSrcOnly) {
    const std::string_view every[] = {"'sha256-A'"};
    const std::string_view page[] = {"'sha256-P'"};
    EXPECT_EQ(fw::page_policy(GetParam().configured, every, page), GetParam().served);
}

// In turn: 'self' is already there and is not doubled; it is missing and goes in before the
// hashes; script-src is absent, as script-src-elem is another directive, so one is appended; stray
// spaces and empty directives drop out.
INSTANTIATE_TEST_SUITE_P(
    Directives, PagePolicy,
    testing::Values(
        PolicyCase{"script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'",
                   "script-src 'self' 'wasm-unsafe-eval' 'sha256-A' 'sha256-P'; "
                   "style-src 'self' 'unsafe-inline'"},
        PolicyCase{"default-src 'none'; script-src blob:",
                   "default-src 'none'; script-src blob: 'self' 'sha256-A' 'sha256-P'"},
        PolicyCase{"script-src-elem 'none'; img-src 'self'",
                   "script-src-elem 'none'; img-src 'self'; script-src 'self' 'sha256-A' "
                   "'sha256-P'"},
        PolicyCase{"  script-src 'self' ;; base-uri 'self';",
                   "script-src 'self' 'sha256-A' 'sha256-P'; base-uri 'self'"}));

// The extension decides; a name with an unknown one gets the generic binary type.
TEST(MimeTypes, FollowTheFileName) {
    EXPECT_EQ(fw::mime_type_for("/assets/x.mjs"), "text/javascript; charset=utf-8");
    EXPECT_EQ(fw::mime_type_for("/assets/loro.wasm"), "application/wasm");
    EXPECT_EQ(fw::mime_type_for("/assets/f.woff2"), "font/woff2");
    EXPECT_EQ(fw::mime_type_for("/manifest.webmanifest"), "application/manifest+json");
    EXPECT_EQ(fw::mime_type_for("/unknown.bin"), "application/octet-stream");
}

}  // namespace
