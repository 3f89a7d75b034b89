/*
 * Checks fw::extensions::opener_permits, which decides whether a URL may be opened, either by the
 * default handler or by a named program. A scope holds allow entries and deny entries as JSON
 * objects. A table of cases runs against one shared constant scope, and the later tests copy that
 * scope or build their own to try deny entries, odd flags and malformed entries. Nothing is
 * opened: the tests look at the returned bool alone.
 */
#include <gtest/gtest.h>

#include "framework/extensions/opener_scope.hpp"

namespace {

using nlohmann::json;

// What the default permissions give open_url: any program for web addresses, and mail and
// telephone addresses with the default handler only.
const fw::acl::Scope default_scope{
    {json{{"url", "http://*"}, {"app", true}}, json{{"url", "https://*"}, {"app", true}},
     json{{"url", "mailto:*"}}, json{{"url", "tel:*"}}, json{{"url", "http://*"}},
     json{{"url", "https://*"}}},
    {}};

struct UrlCase {
    const char* url;
    const char* app;  // null: the default handler
    bool permitted;
};

class OpenerScope : public testing::TestWithParam<UrlCase> {};

TEST_P(OpenerScope, FollowsTheDefaultEntries) {
    const UrlCase& c = GetParam();
    const auto app = c.app != nullptr ? std::optional<std::string>(c.app) : std::nullopt;
    EXPECT_EQ(fw::extensions::opener_permits(default_scope, c.url, app), c.permitted);
}

// The mail and telephone entries have no "app" flag, so the same address passes with the default
// handler and fails once a program is named. The second javascript case ends in a web address: a
// pattern has to match from the first character, which is also why the leading space is refused.
INSTANTIATE_TEST_SUITE_P(
    Urls, OpenerScope,
    testing::Values(UrlCase{"https://example.org/a?b=1", nullptr, true},
                    UrlCase{"https://example.org/a", "firefox", true},
                    UrlCase{"http://example.org", "firefox", true},
                    UrlCase{"mailto:someone@example.org", nullptr, true},
                    UrlCase{"mailto:someone@example.org", "thunderbird", false},
                    UrlCase{"tel:+441234567890", nullptr, true},
                    UrlCase{"tel:+441234567890", "dialer", false},
                    UrlCase{"file:///etc/passwd", nullptr, false},
                    UrlCase{"javascript:alert(1)", nullptr, false},
                    // Globs match case and all: upper-case schemes are not in the entries.
                    UrlCase{"HTTP://example.org", nullptr, false},
                    UrlCase{"javascript:alert(1)//http://example.org", nullptr, false},
                    UrlCase{" https://example.org", nullptr, false}, UrlCase{"", nullptr, false}));

TEST(OpenerScope, DenyEntriesWinOverAllowEntries) {
    fw::acl::Scope scope = default_scope;
    scope.deny.push_back(json{{"url", "https://blocked.example/*"}});
    EXPECT_FALSE(fw::extensions::opener_permits(scope, "https://blocked.example/x", std::nullopt));
    EXPECT_FALSE(fw::extensions::opener_permits(scope, "https://blocked.example/x", "firefox"));
    EXPECT_TRUE(fw::extensions::opener_permits(scope, "https://open.example/x", std::nullopt));
}

TEST(OpenerScope, OnlyAnAppFlagOfTrueLetsAProgramBeNamed) {
    // None of these is the boolean true, though "yes" and 1 might pass a looser test.
    for (const json& flag : {json(false), json("yes"), json(1)}) {
        const fw::acl::Scope scope{{json{{"url", "https://*"}, {"app", flag}}}, {}};
        EXPECT_FALSE(fw::extensions::opener_permits(scope, "https://x.org", "firefox")) << flag;
        // A flag that is not true does not void its entry: the default handler may still open the
        // address.
        EXPECT_TRUE(fw::extensions::opener_permits(scope, "https://x.org", std::nullopt)) << flag;
    }
}

TEST(OpenerScope, MalformedEntriesPermitNothing) {
    // In turn: a bare string instead of an object, a "url" that is a number, and an object with no
    // "url".
    const fw::acl::Scope scope{{json("https://*"), json{{"url", 5}}, json::object()}, {}};
    EXPECT_FALSE(fw::extensions::opener_permits(scope, "https://x.org", std::nullopt));
    EXPECT_FALSE(fw::extensions::opener_permits({}, "https://x.org", std::nullopt));
}

}  // namespace
