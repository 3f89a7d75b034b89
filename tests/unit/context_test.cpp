/*
 * Builds the application context from the embedded assets and pins down what must not change
 * unnoticed: the security policy, the identity, the window and the icon. It then serves the index
 * page and counts the script hashes in that page's policy against the asset table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "context.hpp"
#include "embedded_assets.hpp"

namespace {

const fw::Context& context() {
    // Built on first use and then reused. The tests get a const reference, so none of them can
    // change what another reads.
    static const fw::Context built = velmora::build_context(embedded_assets()).value();
    return built;
}

TEST(BuildContext, PolicyHasTheTenDirectivesInOrder) {
    // Compared as one string, so the order and the separators count too. Each literal but the last
    // ends in a space because adjacent literals are joined without one.
    EXPECT_EQ(context().config.security.csp,
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' blob:; "
              "worker-src 'self' blob:; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data: blob:; font-src 'self' data:; "
              "connect-src 'self' ipc: ipc://localhost ws: wss: http: https:; "
              "object-src 'none'; frame-ancestors 'none'; base-uri 'self'");
}

TEST(BuildContext, IdentityAndPackage) {
    const auto& c = context();
    EXPECT_EQ(c.config.identifier, "com.brennickton.velmoraapp");
    EXPECT_EQ(c.config.identifier.size(), 26U);
    EXPECT_EQ(c.package_info.version.to_string(), "0.1.0");
    EXPECT_EQ(c.package_info.description, "Velmora app shell (desktop and mobile)");
    // Must stop the test on failure, since the next check reads windows[0].
    ASSERT_EQ(c.config.windows.size(), 1U);
    EXPECT_EQ(c.config.windows[0].label, "main");
    // Four bytes for each pixel: 32 * 32 * 4 = 4096.
    EXPECT_EQ(c.default_window_icon.rgba.size(), 32U * 32U * 4U);
}

// The served page must allow every embedded script and its own inline script, and nothing
// else may be added to the policy.
TEST(BuildContext, IndexPolicyListsEveryScriptFileAndTheInlineScript) {
    const fw::AssetTable& assets = embedded_assets();
    auto page = fw::serve_asset(assets, context().config.security.csp, "/");
    // The page and its policy are both optional, and the next line dereferences them.
    ASSERT_TRUE(page && page->content_security_policy);
    const std::string& policy = *page->content_security_policy;
    // Counted from the file names, so the table of hashes is checked against the files and not
    // against itself.
    const std::size_t scripts =
        std::count_if(assets.files.begin(), assets.files.end(),
                      [](auto& f) { return f.key.ends_with(".js") || f.key.ends_with(".mjs"); });
    ASSERT_GT(scripts, 0U);
    EXPECT_EQ(assets.script_hashes.size(), scripts);
    ASSERT_EQ(assets.hashes_of_page("/index.html").size(), 1U);
    std::size_t hashes = 0;
    // The search goes on one character past each hit, so a hash is counted once. The policy puts
    // worker-src right after script-src, so a hash found beyond that point belongs to a later
    // directive.
    for (std::size_t at = policy.find("'sha256-"); at != std::string::npos;
         at = policy.find("'sha256-", at + 1)) {
        ++hashes;
        EXPECT_LT(at, policy.find("; worker-src")) << "a hash outside script-src";
    }
    // One hash for each script file and one for the inline script: 3 files would give 4. A hash
    // for something else breaks the count.
    EXPECT_EQ(hashes, scripts + 1);
    EXPECT_NE(policy.find(std::string(assets.hashes_of_page("/index.html")[0])), std::string::npos);
}

}  // namespace
