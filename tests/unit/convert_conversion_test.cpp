/*
 * Runs document conversions against small shell scripts in place of LibreOffice and pandoc, and
 * checks the arguments, the input bytes, the result and the clean-up. PATH and TMPDIR point into a
 * directory of the test's own. A conversion takes the next value of a process-wide counter and
 * names its directory after it, so a test reads the counter first to know the path; nothing else
 * in the process may convert in between. The tests call run_conversion directly, except the last
 * two, which go through the command.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <set>

#include "convert/base64.hpp"
#include "convert/call.hpp"
#include "convert/conversion.hpp"
#include "convert/convert_command.hpp"
#include "convert/scratch.hpp"
#include "framework/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using convert_test::read_text;
using convert_test::write_script;
using velmora::ConversionError;
using velmora::ConversionResult;
using velmora::ConvertArgs;

// These texts are written out here rather than taken from the code under test, so a change in what
// the user reads makes a test fail.
const std::string no_soffice =
    "LibreOffice was not found on this device; install it or set its path in Settings > Document "
    "conversion (or connect a server)";
const std::string no_pandoc =
    "pandoc was not found on this device; install it or set its path in Settings > Document "
    "conversion (or connect a server)";
const std::string no_engine =
    "pandoc needs a PDF engine (e.g. typst); install one or set its path in Settings > Document "
    "conversion (or connect a server)";
const std::string no_pdf = "the converter did not produce a PDF (unsupported or corrupt file?)";
const std::string no_extension = "the file has no extension to convert from";

// Every conversion runs against fake tools in a private PATH and fixed folder, and makes its
// directory in a private temporary directory, which must be empty again afterwards.
class Conversion : public testing::Test {
protected:
    // TMPDIR already names this directory, but conversions need it to exist.
    void SetUp() override { std::filesystem::create_directories(tmp()); }

    void TearDown() override {
        // Runs after every test, so success, failure and timeout are all checked for leftovers. A
        // test that puts a file of its own directly into tmp() must remove it before it ends.
        EXPECT_TRUE(std::filesystem::is_empty(tmp())) << "a conversion directory was left behind";
    }

    std::filesystem::path tmp() const { return root_.path() / "tmp"; }
    std::filesystem::path bin() const { return root_.path() / "bin"; }
    std::filesystem::path log() const { return root_.path() / "log"; }
    std::filesystem::path seen() const { return root_.path() / "seen"; }

    // The directory of the conversion that takes counter value `n`.
    std::string directory(std::uint64_t n) const {
        // The process id keeps processes that share a temporary directory apart; the counter value
        // keeps the conversions of one process apart.
        return tmp().string() + "/velmora-convert-" + std::to_string(getpid()) + "-" +
               std::to_string(n);
    }

    // Fakes that note their arguments and the input they were given, then write a PDF where
    // the real tools would.
    void fake_soffice(const std::string& finish = "printf '%%PDF-soffice' > \"$7/input.pdf\"") {
        // The positions follow the argument list that the route test checks: $7 is the folder
        // after --outdir and $8 is the input file. `finish` runs last, so it also decides the exit
        // status. In printf, %% writes a single %.
        write_script(bin() / "soffice", "printf '%s\\n' \"$@\" > '" + log().string() +
                                            "'; cat \"$8\" > '" + seen().string() + "'; " + finish);
    }
    void fake_pandoc() {
        // pandoc gets the input as $1, then -o, then the output path as $3.
        write_script(bin() / "pandoc", "printf '%s\\n' \"$@\" > '" + log().string() +
                                           "'; cat \"$1\" > '" + seen().string() +
                                           "'; printf '%%PDF-pandoc' > \"$3\"");
    }
    // An empty file will do, since the fake pandoc never runs its engine and the file only has to
    // be found. It lies in the fixed folder and not in PATH, so finding it also shows that the
    // fixed folders are searched.
    void fake_engine() { convert_test::write_text(fixed() / "typst", ""); }
    std::filesystem::path fixed() const { return root_.path() / "fixed"; }

    ConversionResult convert(std::string filename, std::string bytes_b64,
                             std::chrono::milliseconds limit = 60s) {
        // No paths are set, so the tools have to come from PATH or from the fixed folder.
        ConvertArgs args{std::move(filename), std::move(bytes_b64), std::nullopt, std::nullopt,
                         std::nullopt};
        return convert(std::move(args), limit);
    }
    ConversionResult convert(ConvertArgs args, std::chrono::milliseconds limit = 60s) {
        return velmora::run_conversion(std::move(args), {folders_, limit});
    }

    // The order of these members matters. The paths below are built from root_, so it comes first;
    // members are destroyed in reverse, so both ScopedEnv objects go before it does.
    convert_test::TempDir root_;
    std::string fixed_text_ = fixed().string();
    // A string_view owns no text: it points into fixed_text_, which must be declared before it and
    // stay unchanged.
    std::array<std::string_view, 1> folders_{fixed_text_};
    convert_test::ScopedEnv tmpdir_{"TMPDIR", tmp().string()};
    // PATH holds this one folder, so a converter installed on the machine is not found through it.
    convert_test::ScopedEnv path_{"PATH", bin().string()};
};

// Success needs a text of its own, because a converter that fails silently gives an error with an
// empty message.
std::string error_of(const ConversionResult& result) {
    const auto* error = std::get_if<ConversionError>(&result);
    return error ? error->message : "(converted)";
}

// The PDF's bytes, decoded again.
std::string pdf_of(const ConversionResult& result) {
    // A failed conversion returns its reason, so a mismatch in a test shows why there was no PDF.
    const auto* pdf = std::get_if<std::string>(&result);
    return pdf ? std::get<std::string>(velmora::decode_base64(*pdf))
               : "(failed) " + error_of(result);
}

// Gives the form that printf '%s\n' "$@" writes in the fakes: one argument on each line, with a
// newline after the last one too.
std::string lines(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) {
        text += item + "\n";
    }
    return text;
}

// `office` says which converter must run, and with it which arguments and which PDF are expected.
struct Route {
    const char* filename;
    bool office;
    const char* input;  // the input file's name
};

void PrintTo(const Route& r, std::ostream* os) {
    *os << convert_test::quoted(r.filename);
}

class ConversionRoutes : public Conversion, public testing::WithParamInterface<Route> {};

TEST_P(ConversionRoutes, RunsTheConverterWithItsExactArguments) {
    // All the tools are in place, so the file name alone decides which converter runs.
    fake_soffice();
    fake_pandoc();
    fake_engine();
    // Must be read before the call: the conversion uses this value for its directory and leaves
    // the counter one higher.
    const std::uint64_t n = velmora::conversion_counter.load();
    // The s suffix keeps the zero byte and what follows it, where a plain literal would end at
    // "doc". The converter must see all eight bytes.
    const auto result = convert(GetParam().filename, velmora::encode_base64("doc\0body"s));

    const std::string dir = directory(n);
    const std::string input = dir + "/" + GetParam().input;
    // The order counts, since both programs are called with positional arguments. LibreOffice gets
    // a profile inside the conversion's own directory; with a shared profile, a second run could
    // be handed to an instance that is already running.
    const std::string expected_log =
        GetParam().office ? lines({"--headless", "--norestore",
                                   "-env:UserInstallation=file://" + dir + "/soffice-profile",
                                   "--convert-to", "pdf", "--outdir", dir, input})
                          : lines({input, "-o", dir + "/input.pdf",
                                   "--pdf-engine=" + fixed().string() + "/typst"});
    EXPECT_EQ(read_text(log()), expected_log);
    EXPECT_EQ(read_text(seen()), "doc\0body"s);
    EXPECT_EQ(pdf_of(result), GetParam().office ? "%PDF-soffice" : "%PDF-pandoc");
    EXPECT_EQ(velmora::conversion_counter.load(), n + 1);
    EXPECT_FALSE(std::filesystem::exists(dir));
}

// Only the last extension is kept, in lower case, and the rest of the name is dropped:
// c:/x/../slides.pptx becomes input.pptx, and archive.tar.gz becomes input.gz. Extensions that are
// not office formats go to pandoc. In the last name the two bytes before XLS stay as they are
// while XLS is lowered, so the lowering touches ASCII letters only, and the result is not taken
// for xls.
INSTANTIATE_TEST_SUITE_P(Names, ConversionRoutes,
                         testing::Values(Route{"Report.DOCX", true, "input.docx"},
                                         Route{"data.CSV", true, "input.csv"},
                                         Route{"c:/x/../slides.pptx", true, "input.pptx"},
                                         Route{"notes.md", false, "input.md"},
                                         Route{"../../etc/page.html", false, "input.html"},
                                         Route{"archive.tar.gz", false, "input.gz"},
                                         Route{"scan.pdf", false, "input.pdf"},
                                         Route{"a.\xC3\x89XLS", false, "input.\xC3\x89xls"}));

// The three flags say which fakes are installed before the conversion starts.
struct Tools {
    const char* what;
    bool soffice, pandoc, engine;
    const char* filename;
    std::string error;  // "(converted)" on success
};

void PrintTo(const Tools& t, std::ostream* os) {
    *os << t.what;
}

class MissingTools : public Conversion, public testing::WithParamInterface<Tools> {};

TEST_P(MissingTools, FailOnlyTheConversionsThatNeedThem) {
    const Tools& c = GetParam();
    if (c.soffice) {
        fake_soffice();
    }
    if (c.pandoc) {
        fake_pandoc();
    }
    if (c.engine) {
        fake_engine();
    }
    // Empty text is valid base64 for no bytes, so an error here can only come from a missing tool.
    EXPECT_EQ(error_of(convert(c.filename, "")), c.error) << c.what;
}

// An office file is not passed to pandoc when LibreOffice is missing, nor a text file to
// LibreOffice when the engine is. With both pandoc and the engine gone, pandoc is the one
// reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingTools,
    testing::Values(Tools{"office, nothing", false, false, false, "a.docx", no_soffice},
                    Tools{"office, only pandoc", false, true, true, "a.odt", no_soffice},
                    Tools{"office, only LibreOffice", true, false, false, "a.pptx", "(converted)"},
                    Tools{"text, nothing", false, false, false, "a.md", no_pandoc},
                    Tools{"text, engine alone", false, false, true, "a.md", no_pandoc},
                    Tools{"text, no engine", true, true, false, "a.md", no_engine},
                    Tools{"text, no LibreOffice", false, true, true, "a.md", "(converted)"}));

struct Outcome {
    const char* what;
    std::string finish;  // what the fake LibreOffice does after noting its call
    std::string error;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << o.what;
}

class ConverterOutcomes : public Conversion, public testing::WithParamInterface<Outcome> {};

// The leftover check itself is in TearDown. The counter shows here that the conversion got as far
// as taking a number, so there was a directory to remove.
TEST_P(ConverterOutcomes, RemoveTheDirectoryWhateverHappens) {
    fake_soffice(GetParam().finish);
    const std::uint64_t n = velmora::conversion_counter.load();
    EXPECT_EQ(error_of(convert("a.odt", "AA==")), GetParam().error) << GetParam().what;
    EXPECT_EQ(velmora::conversion_counter.load(), n + 1);
}

// The exit status comes before the output: with exit 1 a written PDF does not help, and the
// message is what the converter wrote to stderr, even if that is nothing. After exit 0 the output
// must be a file, so a folder of that name counts as no PDF. The link target "out" is relative to
// the link's own folder and leads to $7/out.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConverterOutcomes,
    testing::Values(Outcome{"silent failure", "exit 1", ""},
                    Outcome{"failure with a reason", "printf 'no luck' >&2; exit 1", "no luck"},
                    Outcome{"success without output", "exit 0", no_pdf},
                    Outcome{"a folder instead of a file", "mkdir \"$7/input.pdf\"", no_pdf},
                    Outcome{"output written and failed anyway",
                            "printf '%%PDF' > \"$7/input.pdf\"; exit 1", ""},
                    Outcome{"a link to the output counts",
                            "printf '%%PDF-x' > \"$7/out\"; ln -s out \"$7/input.pdf\"",
                            "(converted)"}));

struct Refused {
    const char* filename;
    const char* bytes_b64;
    std::string error;
};

void PrintTo(const Refused& r, std::ostream* os) {
    *os << convert_test::quoted(std::string(r.filename) + " " + r.bytes_b64);
}

class RefusedEarly : public Conversion, public testing::WithParamInterface<Refused> {};

TEST_P(RefusedEarly, TakesNoNumberAndMakesNoDirectory) {
    // The fakes are installed so that a missing log means no converter was started, not that there
    // was none to start.
    fake_soffice();
    fake_pandoc();
    fake_engine();
    const std::uint64_t n = velmora::conversion_counter.load();
    EXPECT_EQ(error_of(convert(GetParam().filename, GetParam().bytes_b64)), GetParam().error);
    EXPECT_EQ(velmora::conversion_counter.load(), n);
    EXPECT_FALSE(std::filesystem::exists(log())) << "a converter ran";
}

// A leading dot belongs to the name and a trailing dot leaves nothing after it, so .bashrc and x.
// have no extension. In AB==, B stands for 1, binary 000001, and its lower four bits must be zero.
// The last case has both faults.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedEarly,
    testing::Values(Refused{"README", "", no_extension}, Refused{".bashrc", "", no_extension},
                    Refused{"x.", "", no_extension}, Refused{"", "", no_extension},
                    Refused{"..", "", no_extension}, Refused{"a.docx", "AA", "Invalid padding"},
                    Refused{"a.docx", "AA==\n", "Invalid symbol 10, offset 4."},
                    Refused{"a.docx", "AB==", "Invalid last symbol 66, offset 1."},
                    // The bytes are checked before the name.
                    Refused{"README", "A", "Invalid input length: 1"}));

TEST_F(Conversion, EmptyBytesGiveAnEmptyInputFile) {
    fake_pandoc();
    fake_engine();
    EXPECT_EQ(error_of(convert("notes.md", "")), "(converted)");
    // The fake creates this file whenever it runs, so its presence shows that pandoc was called
    // and that the empty text below is not just a missing file.
    EXPECT_TRUE(std::filesystem::exists(seen()));
    EXPECT_EQ(read_text(seen()), "");
}

TEST_F(Conversion, StaleDirectoryOfTheSameNameIsReplaced) {
    // The fake lists its directory on stderr and then fails, because the error message is how the
    // listing gets back to the test.
    fake_soffice("ls -A \"$7\" >&2; exit 1");
    const std::uint64_t n = velmora::conversion_counter.load();
    // Put exactly where the next conversion will work. Process ids are reused, so a directory left
    // by an earlier process can have the same name.
    convert_test::write_text(directory(n) + "/old/stale", "left by an earlier process");
    // Only the new input is left; the old folder is gone. The newline from ls is still there, so
    // the message is passed on untrimmed.
    EXPECT_EQ(error_of(convert("a.doc", "")), "input.doc\n");
}

TEST_F(Conversion, SetPathWinsOnlyWhenItNamesAFile) {
    fake_soffice();
    write_script(root_.path() / "mine/office", "printf '%%PDF-mine' > \"$7/input.pdf\"");
    // The space before the path and the newline after it must be trimmed, or the file would not be
    // found.
    ConvertArgs args{"a.docx", "", " " + (root_.path() / "mine/office").string() + "\n",
                     std::nullopt, std::nullopt};
    EXPECT_EQ(pdf_of(convert(args)), "%PDF-mine");
    // The call above took a copy, so `args` can be changed and used again. A path that names no
    // file falls back to the search instead of failing.
    args.soffice_path = (root_.path() / "mine/none").string();
    EXPECT_EQ(pdf_of(convert(args)), "%PDF-soffice");
}

TEST_F(Conversion, ConverterPastTheLimitIsEnded) {
    // Without the limit this script would end with status 0 and no output, which gives the text
    // for a missing PDF, so the two outcomes cannot be confused.
    fake_soffice("sleep 60");
    EXPECT_EQ(error_of(convert("a.docx", "", 1s)), velmora::converter_timeout_text);
}

TEST_F(Conversion, UnusableTemporaryDirectoryIsTheSystemsText) {
    // With a plain file as the temporary directory, creating a folder below it fails with ENOTDIR.
    convert_test::write_text(tmp() / "file", "");
    const convert_test::ScopedEnv tmpdir("TMPDIR", (tmp() / "file").string());
    fake_soffice();
    const std::uint64_t n = velmora::conversion_counter.load();
    EXPECT_EQ(error_of(convert("a.docx", "")), "Not a directory");
    // The number is taken before the directory is made, so a failed creation uses one up.
    EXPECT_EQ(velmora::conversion_counter.load(), n + 1);
    // TearDown expects tmp() to be empty.
    std::filesystem::remove(tmp() / "file");
}

using convert_test::Answer;
using convert_test::call_convert;

// Each fake converter waits until the other has started too, so calls that ran one after the
// other would fail rather than pass.
TEST_F(Conversion, CallsRunSideBySideInDirectoriesOfTheirOwn) {
    // Kept outside tmp(), where these files would fail the leftover check.
    const auto started = root_.path() / "started";
    std::filesystem::create_directories(started);
    // Each run writes its output folder into a file named after its own shell's process id ($$),
    // then waits until there are two such files. It gives up after 600 rounds of 0.05 seconds,
    // about 30 seconds, with exit 1.
    const auto program =
        write_script(bin() / "soffice", "echo \"$7\" > '" + started.string() +
                                            "'/$$\n"
                                            "i=0; while [ $(ls '" +
                                            started.string() +
                                            "' | wc -l) -lt 2 ]; do\n"
                                            "  i=$((i+1)); [ $i -gt 600 ] && exit 1; sleep 0.05\n"
                                            "done\n"
                                            "printf '%%PDF-both' > \"$7/input.pdf\"\n");
    const std::uint64_t n = velmora::conversion_counter.load();
    const nlohmann::json args{
        {"filename", "a.docx"}, {"bytesB64", ""}, {"sofficePath", program.string()}};
    auto first = call_convert(args);
    auto second = call_convert(args);
    // Pointers, because futures cannot be copied. The wait is longer than the 30 seconds a script
    // may poll, so a lone run shows up as a failed conversion and not as a timeout here.
    for (auto* answer : {&first, &second}) {
        ASSERT_EQ(answer->wait_for(120s), std::future_status::ready);
        const Answer got = answer->get();
        EXPECT_TRUE(got.ok) << got.json;
        EXPECT_EQ(got.json, nlohmann::json(velmora::encode_base64("%PDF-both")).dump());
    }
    std::set<std::string> directories;
    for (const auto& entry : std::filesystem::directory_iterator(started)) {
        std::string dir = read_text(entry.path());
        // Cuts off the newline that echo added.
        directories.insert(dir.substr(0, dir.size() - 1));
    }
    // A set, since either call may take the first number. If both had worked in one directory, it
    // would hold a single entry.
    EXPECT_EQ(directories, (std::set<std::string>{directory(n), directory(n + 1)}));
}

TEST_F(Conversion, CommandRejectsWithTheConversionsText) {
    // A null path counts as not set, so the arguments are accepted and the error is the
    // conversion's own.
    auto answer = call_convert({{"filename", "README"}, {"bytesB64", ""}, {"pandocPath", nullptr}});
    // get() alone would block without limit if no answer came.
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    const Answer got = answer.get();
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.json, nlohmann::json(no_extension).dump());
}

}  // namespace
