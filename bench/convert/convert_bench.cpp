// One fixed document converted through the command's path (arguments read, conversion on the
// blocking pool, base64 answer) against the same converter started directly on the file, in
// turns, in one run. Prints the medians and their ratio.
//   convert_bench <office-rounds> <text-rounds>
// The first round of each document is a warm-up and not counted.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../median.hpp"
#include "convert/base64.hpp"
#include "convert/convert_command.hpp"
#include "convert/tool_discovery.hpp"
#include "framework/runtime.hpp"

// Writes a short Markdown text to a temporary directory, has pandoc turn it into a .docx, and
// times the conversion of both files to PDF in two ways. Bench owns the directory and the
// converter paths; through_command and direct each return the milliseconds of one run, and main
// collects them per document and compares the medians. The runs follow one another, each waited
// for before the next starts. Any failure is thrown as an exception, which main reports before it
// returns 1.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const char* const document_text =
    "# Photosynthesis\n\n"
    "Light-dependent reactions take place in the thylakoid membranes; the Calvin cycle runs in "
    "the stroma.\n\n"
    "| Stage | Inputs | Outputs |\n|---|---|---|\n"
    "| Light reactions | water, light | oxygen, ATP, NADPH |\n"
    "| Calvin cycle | carbon dioxide, ATP, NADPH | glucose |\n\n"
    "1. Chlorophyll absorbs red and blue light.\n2. Water is split.\n3. Carbon is fixed.\n";

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Starts the program with its output silenced and waits for it; the baseline, kept free of the
// code under measurement.
void spawn_and_wait(const fs::path& program, const std::vector<std::string>& args) {
    // The actions run in the child before the program starts, and put /dev/null on its standard
    // input, output and error.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The array borrows the characters of program and args, which outlive the call, and must end
    // with a null pointer.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // posix_spawn returns an error number, and 0 means a child was started. The order matters:
    // after a failed start waitpid is skipped, because pid is then not that of a child. A child
    // ended by a signal counts as a failure, like a non-zero exit status.
    if (failed != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        throw std::runtime_error(program.string() + " failed");
    }
}

// Gives the full path of a program, which spawn_and_wait needs because posix_spawn does not search
// PATH.
fs::path tool(const char* name) {
    auto found = velmora::find_in_path(name);
    if (!found) {
        throw std::runtime_error(std::string(name) + " is not installed (tools/setup.sh test)");
    }
    return *found;
}

// The extension of filename names the input format for both ways of converting. office picks the
// direct converter, soffice or pandoc, and rounds includes the warm-up.
struct Case {
    std::string filename;
    std::string bytes;
    bool office;
    int rounds;
};

class Bench {
public:
    // The member initializers below look up the converters before this body runs, so a missing
    // tool throws before any directory is created. mkdtemp replaces the X characters in place,
    // which is why pattern is a writable array and is read only afterwards.
    Bench() {
        char pattern[] = "/tmp/velmora-convert-bench.XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        work_ = pattern;
    }
    ~Bench() { fs::remove_all(work_); }

    const fs::path& work() const { return work_; }

    // From the arguments as a page sends them to the answer the page would get.
    double through_command(const Case& c) {
        // Encoded before the clock starts, so the cost of making the base64 text is not counted;
        // building the JSON arguments is.
        const std::string b64 = velmora::encode_base64(c.bytes);
        const auto start = Clock::now();
        // Shared with the responder's callback, which holds its own pointer, so the promise lives
        // as long as the callback does.
        auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto answer = promise->get_future();
        fw::runtime::spawn(velmora::convert_to_pdf_future(fw::CommandCall{
            "convert_to_pdf", nlohmann::json{{"filename", c.filename}, {"bytesB64", b64}},
            fw::Responder([promise](bool ok, std::string json) {
                promise->set_value({ok, std::move(json)});
            }),
            "main", "main", true}));
        // Blocks this thread until the responder has been called, so the time covers the wait for
        // the runtime as well as the conversion.
        const auto [ok, json] = answer.get();
        const double elapsed = ms_since(start);
        if (!ok) {
            throw std::runtime_error("conversion failed: " + json);
        }
        return elapsed;
    }

    // The converter on the file already in place, with the same arguments and a fresh profile.
    double direct(const Case& c) {
        // The counter gives each run its own directory, and with it an office profile that no
        // earlier run has touched.
        const fs::path dir = work_ / ("direct-" + std::to_string(runs_++));
        fs::create_directories(dir);
        // The extension keeps its dot, which substr(1) removes: "photosynthesis.docx" becomes
        // "input.docx". The fixed stem matters because soffice names its output after the input,
        // and input.pdf is what is read below.
        const fs::path input =
            dir / ("input." + fs::path(c.filename).extension().string().substr(1));
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the clock starts and the converter opens it.
        std::ofstream(input, std::ios::binary) << c.bytes;
        const auto start = Clock::now();
        if (c.office) {
            spawn_and_wait(soffice_,
                           {"--headless", "--norestore",
                            "-env:UserInstallation=file://" + (dir / "soffice-profile").string(),
                            "--convert-to", "pdf", "--outdir", dir.string(), input.string()});
        } else {
            spawn_and_wait(pandoc_, {input.string(), "-o", (dir / "input.pdf").string(),
                                     "--pdf-engine=" + engine_.string()});
        }
        // Reading the PDF back is part of the measured time, while removing the directory and
        // checking the content are not. If the converter fails, the exception skips the removal
        // here and the directory goes with work_ in the destructor.
        const std::string pdf = read_file(dir / "input.pdf");
        const double elapsed = ms_since(start);
        fs::remove_all(dir);
        if (!pdf.starts_with("%PDF")) {
            throw std::runtime_error("the direct run made no PDF");
        }
        return elapsed;
    }

private:
    fs::path work_;
    int runs_ = 0;
    fs::path soffice_ = tool("soffice");
    fs::path pandoc_ = tool("pandoc");
    fs::path engine_ = *velmora::find_pdf_engine(std::nullopt);
};

}  // namespace

int main(int argc, char** argv) {
    const int office_rounds = argc == 3 ? std::atoi(argv[1]) : 0;
    const int text_rounds = argc == 3 ? std::atoi(argv[2]) : 0;
    // Round 0 is dropped, so two rounds are the least that leave a sample, and median cannot take
    // an empty list. A wrong number of arguments or text that is not a number gives 0 and ends
    // here too.
    if (office_rounds < 2 || text_rounds < 2) {
        std::fprintf(stderr, "usage: %s <office-rounds> <text-rounds>, each at least 2\n", argv[0]);
        return 2;
    }
    try {
        Bench bench;
        const fs::path markdown = bench.work() / "source.md";
        std::ofstream(markdown) << document_text;
        // Both documents come from the same text, and pandoc picks the .docx format from the
        // output name. This run happens before any timing.
        spawn_and_wait(tool("pandoc"),
                       {markdown.string(), "-o", (bench.work() / "d.docx").string()});
        const std::vector<Case> cases{
            {"photosynthesis.docx", read_file(bench.work() / "d.docx"), true, office_rounds},
            {"photosynthesis.md", document_text, false, text_rounds}};
        for (const Case& c : cases) {
            std::vector<double> command, direct;
            const auto started = Clock::now();
            for (int round = 0; round < c.rounds; ++round) {
                // Alternating which goes first cancels any advantage of position in a round.
                double a = 0, b = 0;
                // Even rounds start with the command and odd ones with the direct run. With 3
                // rounds, round 0 is discarded, round 1 runs direct first and round 2 runs the
                // command first, so an odd argument gives each order equally often among the
                // counted rounds.
                if (round % 2 == 0) {
                    a = bench.through_command(c);
                    b = bench.direct(c);
                } else {
                    b = bench.direct(c);
                    a = bench.through_command(c);
                }
                if (round > 0) {
                    command.push_back(a);
                    direct.push_back(b);
                }
            }
            const double m_command = median(command);
            const double m_direct = median(direct);
            // A ratio above 1 means the command's path was slower: medians of 1100 and 1000 ms
            // print 1.100.
            std::printf("convert_ms command=%.1f direct=%.1f ratio=%.3f file=%s\n", m_command,
                        m_direct, m_command / m_direct, c.filename.c_str());
            std::printf("# %s: %d counted rounds, command %.1f..%.1f, direct %.1f..%.1f, %.0f s\n",
                        c.filename.c_str(), c.rounds - 1,
                        *std::min_element(command.begin(), command.end()),
                        *std::max_element(command.begin(), command.end()),
                        *std::min_element(direct.begin(), direct.end()),
                        *std::max_element(direct.begin(), direct.end()), ms_since(started) / 1000);
            // Shows a document's result before the next one starts, even when the output goes to a
            // pipe.
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        // Bench has already been destroyed by the time this runs, so its temporary directory is
        // removed after a failure too.
        std::fprintf(stderr, "convert_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
