// Conversions through the real LibreOffice, pandoc and weasyprint, by the command's own path:
// arguments in, base64 PDF out. The documents are made here, from text, by pandoc.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "convert/base64.hpp"
#include "convert/call.hpp"
#include "convert/convert_command.hpp"
#include "convert/run_converter.hpp"
#include "convert/scratch.hpp"
#include "convert/tool_discovery.hpp"
#include "framework/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using convert_test::read_text;
using convert_test::TempDir;
using convert_test::write_text;

using convert_test::Answer;
using convert_test::call_convert;

// Searches PATH through the program's own lookup. A missing tool throws, so the test fails with
// the setup hint instead of being skipped.
std::filesystem::path tool(const char* name) {
    auto found = velmora::find_in_path(name);
    if (!found) {
        throw std::runtime_error(std::string(name) + " is not installed (tools/setup.sh test)");
    }
    return *found;
}

// Blocks until the tool ends. A returned value is the error text and an empty one means success;
// throwing stops the test before it works on a file that was never made.
void run(const char* name, std::vector<std::string> args) {
    if (auto failed = velmora::run_converter({tool(name), std::move(args)})) {
        throw std::runtime_error(std::string(name) + " failed: " + *failed);
    }
}

// The text file lands beside the PDF, so "report.docx.pdf" yields "report.docx.pdf.txt" in the
// same scratch directory.
std::string pdf_text(const std::filesystem::path& pdf) {
    const auto text = pdf.string() + ".txt";
    run("pdftotext", {pdf.string(), text});
    return read_text(text);
}

struct Document {
    std::string filename;
    std::string phrase;  // a text the PDF must hold
};

// Each test gets fresh directories. Inputs and resulting PDFs stay in one, apart from the
// conversions' temporary files, so the leftover check sees only the latter.
class RealTools : public testing::Test {
protected:
    // Made by pandoc from a small Markdown text that carries the phrase.
    Document made_by_pandoc(const std::string& filename, const std::string& phrase) {
        // Appending ".md" to the full name keeps source and output apart: "report.docx" is made
        // from "report.docx.md".
        const auto source = dir_.path() / (filename + ".md");
        write_text(source, "# " + phrase + "\n\nMade for the conversion test.\n");
        // No format option is passed, so pandoc picks the output format from the file name's
        // extension.
        run("pandoc", {source.string(), "-o", (dir_.path() / filename).string()});
        return {filename, phrase};
    }
    // The phrase must occur in the text as the PDF will show it; nothing checks that here.
    Document written(const std::string& filename, const std::string& text,
                     const std::string& phrase) {
        write_text(dir_.path() / filename, text);
        return {filename, phrase};
    }
    nlohmann::json args_for(const std::string& filename) {
        return {{"filename", filename},
                {"bytesB64", velmora::encode_base64(read_text(dir_.path() / filename))},
                {"sofficePath", nullptr}};
    }

    TempDir dir_;
    // The conversions' own directories go here, so that what they leave behind shows.
    TempDir tmp_;
    // Must stay declared after the directory it names: it reads that path when built, and,
    // destroyed first, restores TMPDIR before the directory is removed.
    convert_test::ScopedEnv tmpdir_{"TMPDIR", tmp_.str()};
};

TEST_F(RealTools, EveryFormatConvertsSideBySideAndACorruptFileFails) {
    const std::vector<Document> documents{
        made_by_pandoc("report.docx", "Photosynthesis revision notes"),
        made_by_pandoc("essay.ODT", "Causes of the French Revolution"),
        made_by_pandoc("slides.pptx", "Cell division overview"),
        written("marks.csv", "topic,score\nThermodynamics quiz,17\n", "Thermodynamics quiz"),
        written("notes.md", "# Organic chemistry\n\nAlkanes and alkenes.\n", "Alkanes and alkenes"),
        written("page.html",
                "<!DOCTYPE html><html><head><title>Page</title></head>"
                "<body><h1>Plate tectonics</h1><p>Convergent boundaries.</p></body></html>",
                "Convergent boundaries")};

    // Every conversion is started before the first wait, so the six documents and the corrupt file
    // can overlap.
    std::vector<std::future<Answer>> answers;
    for (const Document& document : documents) {
        answers.push_back(call_convert(args_for(document.filename)));
    }
    // LibreOffice ends with exit code 0 on a file it cannot read; the missing PDF tells.
    auto corrupt = call_convert(
        {{"filename", "broken.docx"}, {"bytesB64", velmora::encode_base64("PK\3\4 not a zip")}});

    for (std::size_t i = 0; i < documents.size(); ++i) {
        SCOPED_TRACE(documents[i].filename);
        // The limit applies to each wait, not to the whole test, and turns a hung conversion into
        // a failure.
        ASSERT_EQ(answers[i].wait_for(600s), std::future_status::ready);
        const Answer answer = answers[i].get();
        ASSERT_TRUE(answer.ok) << answer.json;
        // The answer is a JSON string, so parsing strips its quotes before the base64 is decoded.
        const auto pdf =
            velmora::decode_base64(nlohmann::json::parse(answer.json).get<std::string>());
        ASSERT_TRUE(std::holds_alternative<std::string>(pdf));
        const std::string& bytes = std::get<std::string>(pdf);
        EXPECT_EQ(bytes.substr(0, 4), "%PDF");
        const auto out = dir_.path() / (documents[i].filename + ".pdf");
        write_text(out, bytes);
        // Finding the phrase shows the content was really converted; the header alone would also
        // pass for a blank page. The phrase must come out unbroken on one line.
        EXPECT_NE(pdf_text(out).find(documents[i].phrase), std::string::npos);
    }
    ASSERT_EQ(corrupt.wait_for(600s), std::future_status::ready);
    // The error is compared as raw JSON, hence the quotes inside the expected text.
    EXPECT_EQ(corrupt.get().json,
              "\"the converter did not produce a PDF (unsupported or corrupt file?)\"");

    // Runs after all answers are in, so a conversion must have removed its directory by the time
    // it answers. Entries under other names are tolerated.
    for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("velmora-convert-"))
            << entry.path() << " was left behind";
    }
}

}  // namespace
