/*
 * Exercises the search for converter programs end to end: splitting a PATH-like string, walking
 * its entries and then a list of fixed folders, checking a configured path, and combining these
 * into a status that is serialised as JSON. The file-based tests build a throwaway tree, then
 * point PATH, the working directory or both into it, and compare the answer as text. PATH and the
 * working directory belong to the whole process, so they are held by scoped objects declared after
 * the temporary folder and therefore destroyed before it.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "convert/converter_status.hpp"
#include "convert/scratch.hpp"
#include "convert/search_path.hpp"
#include "convert/tool_discovery.hpp"

namespace {

using convert_test::ScopedCwd;
using convert_test::ScopedEnv;
using convert_test::TempDir;
using velmora::PathListStyle;
using Entries = std::vector<std::string>;

struct Split {
    PathListStyle style;
    const char* value;
    Entries entries;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as the type it prints.
void PrintTo(const Split& s, std::ostream* os) {
    *os << convert_test::quoted(s.value);
}

class SearchPathSplit : public testing::TestWithParam<Split> {};

TEST_P(SearchPathSplit, KeepsEveryEntryInOrder) {
    // Vector equality checks count and order together, so a dropped or merged empty entry fails:
    // ":/a::/b:" must give five entries, with empty ones first, third and last.
    EXPECT_EQ(velmora::split_search_path(GetParam().value, GetParam().style), GetParam().entries);
}

// The two styles differ in more than the separator. In the posix rows a quote is an ordinary
// character, so "/a:b";c is cut at the colon inside the quotes. In the windows rows quotes are
// removed and shield a semicolon, so "C:\x;y";D:\b gives C:\x;y and D:\b.
INSTANTIATE_TEST_SUITE_P(
    Rules, SearchPathSplit,
    testing::Values(Split{PathListStyle::posix, "", {""}},
                    Split{PathListStyle::posix, "/a:/b", {"/a", "/b"}},
                    Split{PathListStyle::posix, ":/a::/b:", {"", "/a", "", "/b", ""}},
                    Split{PathListStyle::posix, "\"/a:b\";c", {"\"/a", "b\";c"}},
                    Split{PathListStyle::windows, "", {""}},
                    Split{PathListStyle::windows, "C:\\a;;D:\\b;", {"C:\\a", "", "D:\\b", ""}},
                    Split{PathListStyle::windows, "\"C:\\x;y\";D:\\b", {"C:\\x;y", "D:\\b"}},
                    Split{PathListStyle::windows, "C:\\\"a b\"\\c;\"\"", {"C:\\a b\\c", ""}},
                    // An unclosed quote runs to the end.
                    Split{PathListStyle::windows, "\"a;b", {"a;b"}}));

// A tree under a temporary root. Entries: "dir/name" a regular file, "dir/name/" a folder,
// "dir/name->target" a symbolic link. "{root}" in a text stands for the root.
struct Discovery {
    const char* what;
    std::vector<const char*> tree;
    std::optional<std::string> path;  // PATH; none: unset
    const char* cwd;                  // relative to the root
    const char* tool;                 // a name, or "(engine)" for the engine search
    // The exact text expected back, with "{root}" allowed; none means the search must come back
    // empty.
    std::optional<std::string> found;
};

void PrintTo(const Discovery& d, std::ostream* os) {
    *os << d.what;
}

// Replaces one marker per pass and searches again from the start, so the root itself must not
// contain "{root}" or the loop would not end. With root /t, "{root}/p1:{root}/p2" becomes
// /t/p1:/t/p2 after two passes; 6 is the marker's length.
std::string expand(std::string text, const std::string& root) {
    for (std::size_t at; (at = text.find("{root}")) != std::string::npos;) {
        text.replace(at, 6, root);
    }
    return text;
}

void build_tree(const std::filesystem::path& root, const std::vector<const char*>& tree) {
    for (std::string entry : tree) {
        // The arrow is looked for before the trailing slash, so an entry with an arrow is a link
        // whatever its target ends in.
        if (auto arrow = entry.find("->"); arrow != std::string::npos) {
            std::filesystem::create_directories((root / entry.substr(0, arrow)).parent_path());
            // Creating a symbolic link does not require its target to exist, which is how
            // "p1/pandoc->{root}/gone" yields a dangling link. The offset of 2 skips the arrow.
            std::filesystem::create_symlink(expand(entry.substr(arrow + 2), root.string()),
                                            root / entry.substr(0, arrow));
        } else if (entry.ends_with('/')) {
            std::filesystem::create_directories(root / entry);
        } else {
            convert_test::write_text(root / entry, "");
        }
    }
}

class ToolDiscovery : public testing::TestWithParam<Discovery> {};

TEST_P(ToolDiscovery, FindsTheFirstRegularFile) {
    const Discovery& c = GetParam();
    TempDir root;
    build_tree(root.path(), c.tree);
    // Most cases run from "cwd" without listing it in their tree, so it must be made before the
    // working directory changes.
    std::filesystem::create_directories(root.path() / "cwd");
    // These strings own the text that the views in the next array point to, so they must outlive
    // the search. Cases create at most one of the four folders, so the search also has to get past
    // missing ones.
    const std::array<std::string, 4> fixed{root.str() + "/f1", root.str() + "/f2",
                                           root.str() + "/f3", root.str() + "/f4"};
    const std::array<std::string_view, 4> folders{fixed[0], fixed[1], fixed[2], fixed[3]};
    const ScopedCwd cwd(root.path() / c.cwd);
    // An absent value is handed on as absent rather than as an empty string, because the cases
    // expect different results: unset PATH goes straight to the fixed folders, while an empty PATH
    // searches the working directory.
    const ScopedEnv path("PATH", c.path ? std::optional(expand(*c.path, root.str())) : c.path);

    auto found = std::string(c.tool) == "(engine)" ? velmora::find_pdf_engine(std::nullopt, folders)
                                                   : velmora::find_in_path(c.tool, folders);
    std::optional<std::string> expected;
    if (c.found) {
        expected = expand(*c.found, root.str());
    }
    // Compared as strings on purpose: std::filesystem::path equality works element by element and
    // would accept "/p1//pandoc" for "/p1/pandoc", hiding a doubled separator.
    EXPECT_EQ(found ? std::optional(found->string()) : std::nullopt, expected) << c.what;
}

// An empty entry stands for the working directory, and its hit is reported as the bare name, such
// as "soffice". One invalid byte discards all of PATH, so p1/soffice is ignored and f1/soffice
// wins. For engines the name is the outer loop: typst in the last fixed folder beats tectonic in
// the first PATH folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolDiscovery,
    testing::Values(
        Discovery{"first folder wins",
                  {"p1/soffice", "p2/soffice"},
                  "{root}/p1:{root}/p2",
                  "cwd",
                  "soffice",
                  "{root}/p1/soffice"},
        Discovery{"a folder of that name is passed over",
                  {"p1/soffice/", "p2/soffice"},
                  "{root}/p1:{root}/p2",
                  "cwd",
                  "soffice",
                  "{root}/p2/soffice"},
        Discovery{"a link to a file counts",
                  {"real/pandoc", "p1/pandoc->{root}/real/pandoc"},
                  "{root}/p1",
                  "cwd",
                  "pandoc",
                  "{root}/p1/pandoc"},
        Discovery{"a dangling link does not",
                  {"p1/pandoc->{root}/gone", "f3/pandoc"},
                  "{root}/p1",
                  "cwd",
                  "pandoc",
                  "{root}/f3/pandoc"},
        Discovery{"no extension is added",
                  {"p1/soffice.exe", "f2/soffice"},
                  "{root}/p1",
                  "cwd",
                  "soffice",
                  "{root}/f2/soffice"},
        Discovery{"PATH unset",
                  {"p1/soffice", "f4/soffice"},
                  std::nullopt,
                  "cwd",
                  "soffice",
                  "{root}/f4/soffice"},
        Discovery{"PATH not UTF-8 is passed over whole",
                  {"p1/soffice", "f1/soffice"},
                  "{root}/p1:\xFF",
                  "cwd",
                  "soffice",
                  "{root}/f1/soffice"},
        Discovery{"empty PATH is one empty entry",
                  {"cwd/soffice", "f1/soffice"},
                  "",
                  "cwd",
                  "soffice",
                  "soffice"},
        Discovery{"empty entry between folders",
                  {"cwd/pandoc", "p2/pandoc"},
                  "{root}/p1::{root}/p2",
                  "cwd",
                  "pandoc",
                  "pandoc"},
        Discovery{"trailing empty entry", {"cwd/pandoc"}, "{root}/p1:", "cwd", "pandoc", "pandoc"},
        Discovery{"relative entry", {"bin/pandoc"}, "bin", ".", "pandoc", "bin/pandoc"},
        Discovery{"no doubled separator",
                  {"p1/pandoc"},
                  "{root}/p1/",
                  "cwd",
                  "pandoc",
                  "{root}/p1/pandoc"},
        Discovery{"nowhere", {"p1/pandoc"}, "{root}/p1", "cwd", "soffice", std::nullopt},
        Discovery{"engine name order before folder order",
                  {"p1/tectonic", "f4/typst"},
                  "{root}/p1",
                  "cwd",
                  "(engine)",
                  "{root}/f4/typst"},
        Discovery{"later engine when the earlier are missing",
                  {"p1/pdflatex", "f1/weasyprint"},
                  "{root}/p1",
                  "cwd",
                  "(engine)",
                  "{root}/f1/weasyprint"},
        Discovery{"no engine", {"p1/pandoc"}, "{root}/p1", "cwd", "(engine)", std::nullopt}));

struct SetPath {
    std::optional<std::string> set;
    std::optional<std::string> used;
};

// An absent setting prints differently from a quoted empty one, since both occur among the cases.
void PrintTo(const SetPath& p, std::ostream* os) {
    *os << (p.set ? convert_test::quoted(*p.set) : "(none)");
}

class ConfiguredPath : public testing::TestWithParam<SetPath> {};

TEST_P(ConfiguredPath, UsedOnlyWhenARegularFileAfterTrimming) {
    TempDir root;
    // The single file in the tree, so each other path in the cases names either the folder "tools"
    // or nothing at all.
    convert_test::write_text(root.path() / "tools/pandoc", "");
    const ScopedCwd cwd(root.path());
    const auto& set = GetParam().set;
    auto used = velmora::configured_tool_path(set ? std::optional(expand(*set, root.str())) : set);
    std::optional<std::string> expected;
    if (GetParam().used) {
        expected = expand(*GetParam().used, root.str());
    }
    EXPECT_EQ(used ? std::optional(used->string()) : std::nullopt, expected);
}

// Trimming touches the ends alone: "{root}/tools/pandoc x" keeps its inner space and so names a
// missing file. A relative setting is checked against the working directory and returned still
// relative.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfiguredPath,
    testing::Values(SetPath{"{root}/tools/pandoc", "{root}/tools/pandoc"},
                    SetPath{"  {root}/tools/pandoc\n", "{root}/tools/pandoc"},
                    SetPath{"\t\r\n{root}/tools/pandoc \n ", "{root}/tools/pandoc"},
                    // No-break space and ideographic space are white space too.
                    SetPath{"\xC2\xA0{root}/tools/pandoc\xE3\x80\x80", "{root}/tools/pandoc"},
                    SetPath{"tools/pandoc", "tools/pandoc"}, SetPath{"{root}/tools", std::nullopt},
                    SetPath{"{root}/none", std::nullopt},
                    SetPath{"{root}/tools/pandoc x", std::nullopt}, SetPath{"", std::nullopt},
                    SetPath{" \n\t", std::nullopt}, SetPath{std::nullopt, std::nullopt}));

TEST(ConverterStatus, SetPathsWinOnlyWhenUsableAndFieldsAreIndependent) {
    TempDir root;
    for (const char* file : {"p1/soffice", "p1/weasyprint", "mine/soffice", "mine/engine"}) {
        convert_test::write_text(root.path() / file, "");
    }
    // With no fixed folders, what happens to be installed on the machine running the test cannot
    // change the result.
    const std::array<std::string_view, 0> no_fixed_folders{};
    const ScopedEnv path("PATH", root.str() + "/p1");
    const std::string mine = root.str() + "/mine/";

    // Each field takes a different route: soffice is set with white space around it, pandoc is
    // unset and found nowhere, and the engine is set to a file whose name is not an engine's. The
    // set engine must still beat p1/weasyprint, which the search would find.
    auto status = velmora::converter_status(" " + mine + "soffice\n", std::nullopt, mine + "engine",
                                            no_fixed_folders);
    EXPECT_EQ(status.soffice, mine + "soffice");
    EXPECT_EQ(status.pandoc, std::nullopt);
    EXPECT_EQ(status.pdf_engine, mine + "engine");

    // A set folder or a missing file falls back to the search.
    status = velmora::converter_status(mine, root.str() + "/missing", "  ", no_fixed_folders);
    EXPECT_EQ(status.soffice, root.str() + "/p1/soffice");
    EXPECT_EQ(status.pandoc, std::nullopt);
    // The setting was two spaces, which trims to nothing and therefore leads to the search, just
    // as the folder and the missing file do.
    EXPECT_EQ(status.pdf_engine, root.str() + "/p1/weasyprint");
}

TEST(ConverterStatus, SerialisesInFieldOrderWithEscapes) {
    // Absent fields are written as null rather than left out, so the three keys are there even for
    // an empty status.
    EXPECT_EQ(velmora::serialize_converter_status({}),
              R"({"soffice":null,"pandoc":null,"pdf_engine":null})");
    // The expected text is a raw string, so its backslashes are literal: one backslash in the path
    // appears as two, and the line feed as a backslash followed by n.
    EXPECT_EQ(
        velmora::serialize_converter_status(
            {"C:\\Program Files\\soffice", std::nullopt, "/a \"b\"\n"}),
        R"({"soffice":"C:\\Program Files\\soffice","pandoc":null,"pdf_engine":"/a \"b\"\n"})");
}

}  // namespace
