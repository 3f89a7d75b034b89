/*
 * Checks that an extension is taken from the last path component and lower-cased, then that the
 * result is classed correctly as an office format or not. Each row feeds one file name through
 * both functions, the second running only if the first found an extension.
 */
#include <gtest/gtest.h>

#include "convert/scratch.hpp"

#include "convert/file_extension.hpp"

namespace {

struct Name {
    const char* filename;
    std::optional<std::string> extension;
    // Not looked at when no extension is expected, so false in those rows is a mere filler.
    bool office;
};

void PrintTo(const Name& n, std::ostream* os) {
    *os << convert_test::quoted(n.filename);
}

class ConversionExtension : public testing::TestWithParam<Name> {};

TEST_P(ConversionExtension, ComesFromTheLastComponentOnly) {
    const Name& c = GetParam();
    const auto extension = velmora::conversion_extension(c.filename);
    EXPECT_EQ(extension, c.extension) << c.filename;
    // Guards the dereference; a wrongly missing extension has already been reported by the
    // comparison above.
    if (extension) {
        EXPECT_EQ(velmora::is_office_extension(*extension), c.office) << c.filename;
    }
}

// The last dot decides, and it needs something on both sides: "archive.tar.gz" gives "gz", while
// ".bashrc" and "x." give none. In "..x" the last dot has another dot before it, so "x" counts.
// For "dir.docx/notes" the folder's dot is ignored, leaving no extension.
INSTANTIATE_TEST_SUITE_P(
    Names, ConversionExtension,
    testing::Values(Name{"Report.DOCX", "docx", true}, Name{"notes.md", "md", false},
                    Name{"page.html", "html", false}, Name{"paper.tex", "tex", false},
                    Name{"archive.tar.gz", "gz", false}, Name{"scan.pdf", "pdf", false},
                    Name{"sheet.CsV", "csv", true}, Name{"a.doc", "doc", true},
                    Name{"a.odt", "odt", true}, Name{"a.rtf", "rtf", true},
                    Name{"a.ppt", "ppt", true}, Name{"a.pptx", "pptx", true},
                    Name{"a.odp", "odp", true}, Name{"a.xls", "xls", true},
                    Name{"a.xlsx", "xlsx", true}, Name{"a.ods", "ods", true},
                    // Only A-Z are lower-cased, so this is no office extension.
                    Name{"a.\xC3\x89XLS", "\xC3\x89xls", false},
                    Name{"a.\xC3\x96", "\xC3\x96", false}, Name{"..x", "x", false},
                    Name{".tar.gz", "gz", false}, Name{"../../etc/evil.sh/x.docx", "docx", true},
                    Name{"dir.docx/notes", std::nullopt, false},
                    Name{"README", std::nullopt, false}, Name{".bashrc", std::nullopt, false},
                    Name{"x.", std::nullopt, false}, Name{"", std::nullopt, false},
                    Name{".", std::nullopt, false}, Name{"..", std::nullopt, false},
                    Name{"a/..", std::nullopt, false}));

}  // namespace
