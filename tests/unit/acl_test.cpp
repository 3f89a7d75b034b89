/*
 * Builds the permission tables from the shell's own context and pins down what they let a page
 * call. The first tests compare the tables with expectations written out by hand, so a command
 * added or dropped on either side fails. The later ones ask for single calls with varied origin,
 * window and webview, and try resolution and label matching alone. Tests that read the tables
 * share one constant copy, built on first use.
 */
#include <gtest/gtest.h>

#include <set>

#include "context.hpp"
#include "embedded_assets.hpp"
#include "framework/acl.hpp"
#include "framework/permissions/catalogue.hpp"

namespace {

using json = nlohmann::json;

// Keeps only the authority, held by value, so it does not depend on the temporary context it comes
// from. Later calls return the same object.
const fw::acl::Authority& tables() {
    static const fw::acl::Authority authority =
        velmora::build_context(embedded_assets()).value().authority;
    return authority;
}

// What the main window may call, module by module.
const std::map<std::string, std::set<std::string>> permitted = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "framework_version", "version"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs", {"open", "write", "write_file"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"websocket", {"connect", "send"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",
      "available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "scene_identifier",
      "start_dragging",
      "theme",
      "title"}},
};

// Folds the table, keyed by module and command, into the shape of the list above. Comparing for
// equality makes a command too many fail as surely as one missing, and the counts catch a slip
// made in the table and the list alike.
TEST(PermissionTables, AllowExactlyTheListedCommands) {
    std::map<std::string, std::set<std::string>> built;
    std::size_t entries = 0;
    for (const auto& [key, list] : tables().allowed) {
        built[key.first].insert(key.second);
        entries += list.size();
    }
    EXPECT_EQ(built, permitted);
    std::size_t commands = 0;
    for (const auto& [module, names] : built) {
        commands += names.size();
    }
    EXPECT_EQ(built.size(), 13U);
    EXPECT_EQ(commands, 103U);
    // Three more than the commands, as dialog save, opener reveal_item_in_dir and opener open_url
    // have two entries each: 103 + 3 = 106.
    EXPECT_EQ(entries, 106U);
}

// Compares whole lists of entries, so their number and order count too, not just what they allow.
TEST(PermissionTables, EntriesAreLocalToTheMainWindow) {
    const fw::acl::Entry plain{fw::acl::ExecutionContext::local, "", {"main"}, {}, std::nullopt};
    for (const auto& [key, list] : tables().allowed) {
        std::vector<fw::acl::Entry> expected(1, plain);
        if (key == std::pair<std::string, std::string>{"dialog", "save"} ||
            key == std::pair<std::string, std::string>{"opener", "reveal_item_in_dir"}) {
            expected.push_back(plain);
        } else if (key == std::pair<std::string, std::string>{"opener", "open_url"}) {
            // The second entry carries scope 1, the key the next test looks up in command_scopes.
            expected.push_back(plain);
            expected.back().scope_id = 1;
        }
        EXPECT_EQ(list, expected) << key.first << " " << key.second;
    }
    EXPECT_TRUE(tables().denied.empty());
    EXPECT_FALSE(tables().app_commands_checked);
}

// The web patterns appear twice: with app set in command scope 1, and without it in the global
// scope, which adds mailto and tel.
TEST(PermissionTables, ScopesOfTheOpener) {
    const json app_web =
        json::array({{{"app", true}, {"url", "http://*"}}, {{"app", true}, {"url", "https://*"}}});
    // Asserted before the lookup, as at(1) throws when the key is absent.
    ASSERT_EQ(tables().command_scopes.size(), 1U);
    EXPECT_EQ(json(tables().command_scopes.at(1).allow), app_web);
    EXPECT_TRUE(tables().command_scopes.at(1).deny.empty());
    ASSERT_EQ(tables().global_scopes.size(), 1U);
    EXPECT_EQ(json(tables().global_scopes.at("opener").allow),
              json::array({{{"url", "mailto:*"}},
                           {{"url", "tel:*"}},
                           {{"url", "http://*"}},
                           {{"url", "https://*"}}}));
    EXPECT_TRUE(tables().global_scopes.at("opener").deny.empty());

    // A call of open_url selects both entries: command scope 1 and the global scope together.
    auto scope = fw::acl::check(tables(), "opener", "open_url", {true, "main", "main"});
    ASSERT_TRUE(scope.has_value());
    // Two patterns from command scope 1 and four from the global scope.
    EXPECT_EQ(scope->allow.size(), 6U);
}

struct CallCase {
    const char* module;
    const char* command;
    bool local;
    const char* window;
    const char* webview;
    bool permitted;
};

class CallCheck : public testing::TestWithParam<CallCase> {};

TEST_P(CallCheck, SelectsEntriesByOriginAndWindow) {
    const CallCase& c = GetParam();
    EXPECT_EQ(
        fw::acl::check(tables(), c.module, c.command, {c.local, c.window, c.webview}).has_value(),
        c.permitted);
}

// The start_dragging rows change one condition at a time: the call passes from local main, and
// fails when the window is other though the webview is still main, when the labels merely begin
// with main, or when the origin is not local. The last row puts a permitted command name under an
// unknown module, so the name alone grants nothing.
INSTANTIATE_TEST_SUITE_P(
    Calls, CallCheck,
    testing::Values(CallCase{"fs", "write_file", true, "main", "main", true},
                    CallCase{"fs", "read_file", true, "main", "main", false},
                    CallCase{"fs", "read_dir", true, "main", "main", false},
                    CallCase{"dialog", "confirm", true, "main", "main", false},
                    CallCase{"dialog", "ask", true, "main", "main", false},
                    CallCase{"window", "create", true, "main", "main", false},
                    CallCase{"window", "start_dragging", true, "main", "main", true},
                    CallCase{"window", "start_dragging", true, "other", "main", false},
                    CallCase{"window", "start_dragging", true, "mainx", "mainx", false},
                    CallCase{"window", "start_dragging", false, "main", "main", false},
                    CallCase{"websocket", "connect", true, "main", "main", true},
                    CallCase{"nothing", "connect", true, "main", "main", false}));

// One unknown id must fail the whole resolution; if it were skipped, a misspelt permission would
// vanish without a word.
TEST(CapabilityResolution, RefusesUnknownPermissions) {
    for (const char* id : {"fs:allow-everything", "nothing:default", "core:window", "fs"}) {
        json capability = {{"windows", {"main"}}, {"permissions", {id}}};
        EXPECT_FALSE(fw::acl::resolve(capability, fw::acl::catalogue())) << id;
    }
}

// The pattern comes first, the label second. Without wildcards the whole label must match, so main
// accepts neither main2 nor mai; the star also matches an empty run.
TEST(Glob, MatchesWholeLabels) {
    EXPECT_TRUE(fw::acl::glob_match("main", "main"));
    EXPECT_FALSE(fw::acl::glob_match("main", "main2"));
    EXPECT_FALSE(fw::acl::glob_match("main", "mai"));
    EXPECT_TRUE(fw::acl::glob_match("m*", "main"));
    EXPECT_TRUE(fw::acl::glob_match("*n", "main"));
    EXPECT_TRUE(fw::acl::glob_match("m?in", "main"));
    EXPECT_TRUE(fw::acl::glob_match("*a*i*", "main"));
    EXPECT_FALSE(fw::acl::glob_match("*x*", "main"));
    EXPECT_TRUE(fw::acl::glob_match("*", ""));
}

}  // namespace
