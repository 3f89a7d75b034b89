/*
 * Turns one document into a PDF by way of files in a directory of its own. run_conversion decodes
 * the document, writes it as "input" plus its extension, looks up the tools, lets choose_converter
 * put together the command line, runs it and reads "input.pdf" back as base64. Each step can end
 * the conversion with an error text, and the directory is removed on every way out once it has
 * been created.
 */
#include "convert/conversion.hpp"

#include "convert/base64.hpp"
#include "convert/conversion_directory.hpp"
#include "convert/file_extension.hpp"
#include "convert/whole_file.hpp"

namespace velmora {

std::atomic<std::uint64_t> conversion_counter{0};

namespace {

constexpr std::string_view no_extension_text = "the file has no extension to convert from";
constexpr std::string_view no_soffice_text =
    "LibreOffice was not found on this device; install it or set its path in Settings > Document "
    "conversion (or connect a server)";
constexpr std::string_view no_pandoc_text =
    "pandoc was not found on this device; install it or set its path in Settings > Document "
    "conversion (or connect a server)";
constexpr std::string_view no_engine_text =
    "pandoc needs a PDF engine (e.g. typst); install one or set its path in Settings > Document "
    "conversion (or connect a server)";
constexpr std::string_view no_pdf_text =
    "the converter did not produce a PDF (unsupported or corrupt file?)";

// Wraps the text in its own type, because a bare string in a ConversionResult would count as the
// finished PDF.
ConversionError error(std::string_view text) {
    return ConversionError{std::string(text)};
}

// LibreOffice for the office formats, pandoc with the engine for everything else. LibreOffice
// gets a profile of its own, so conversions side by side do not share one.
std::variant<ConverterRun, ConversionError> choose_converter(const std::string& extension,
                                                             const std::filesystem::path& directory,
                                                             const std::filesystem::path& input,
                                                             const ConversionTools& tools) {
    if (is_office_extension(extension)) {
        // Only the tool for this kind of document has to be present: a missing pandoc does not
        // stop an office file.
        if (!tools.soffice) {
            return error(no_soffice_text);
        }
        // LibreOffice names its output after the input file, so "input.docx" becomes "input.pdf"
        // in the output directory, the same path pandoc is given below. The profile lies inside
        // the conversion directory and is removed along with it.
        return ConverterRun{
            *tools.soffice,
            {"--headless", "--norestore",
             "-env:UserInstallation=file://" + (directory / "soffice-profile").string(),
             "--convert-to", "pdf", "--outdir", directory.string(), input.string()}};
    }
    if (!tools.pandoc) {
        return error(no_pandoc_text);
    }
    if (!tools.pdf_engine) {
        return error(no_engine_text);
    }
    return ConverterRun{*tools.pandoc,
                        {input.string(), "-o", (directory / "input.pdf").string(),
                         "--pdf-engine=" + tools.pdf_engine->string()}};
}

}  // namespace

ConversionResult run_conversion(ConvertArgs args, const ConversionOptions& options) {
    // Decoding and the extension come before the directory, so a call that fails on either leaves
    // nothing on disk and uses up no number.
    auto decoded = decode_base64(args.bytes_b64);
    if (auto* failed = std::get_if<Base64Error>(&decoded)) {
        return ConversionError{failed->message};
    }
    // The name supplies the extension only; "input.{extension}" stays inside the directory, as
    // an extension holds no "/".
    const std::optional<std::string> extension = conversion_extension(args.filename);
    if (!extension) {
        return error(no_extension_text);
    }
    // The atomic increment gives conversions running side by side different numbers, and so
    // different directories. A failed creation still spends its number.
    auto created = ConversionDirectory::create(conversion_counter.fetch_add(1));
    if (auto* failed = std::get_if<std::string>(&created)) {
        return ConversionError{*failed};
    }
    // Refers into `created`, whose destructor removes the directory when the function returns; no
    // path below it may be handed out.
    const ConversionDirectory& directory = std::get<ConversionDirectory>(created);
    const std::filesystem::path input = directory.path() / ("input." + *extension);
    // A filled optional means failure here and holds the reason; the same goes for run_converter
    // below.
    if (auto failed = write_whole_file(input, std::get<std::string>(decoded))) {
        return ConversionError{*failed};
    }
    // Looked up even when not needed, in the order the status command reports them.
    const ConversionTools tools = find_conversion_tools(args.soffice_path, args.pandoc_path,
                                                        args.pdf_engine_path, options.folders);
    auto converter = choose_converter(*extension, directory.path(), input, tools);
    if (auto* failed = std::get_if<ConversionError>(&converter)) {
        return *failed;
    }
    if (auto failed = run_converter(std::get<ConverterRun>(converter), options.time_limit)) {
        return ConversionError{*failed};
    }
    const std::filesystem::path pdf = directory.path() / "input.pdf";
    std::error_code ignored;
    // A converter can end without reporting an error and still leave no PDF. The error_code form
    // keeps a failed look at the file from throwing; it counts as no PDF.
    if (!std::filesystem::is_regular_file(pdf, ignored)) {
        return error(no_pdf_text);
    }
    auto bytes = read_whole_file(pdf);
    if (auto* failed = std::get_if<FileError>(&bytes)) {
        return ConversionError{failed->message};
    }
    // The text is built before the directory goes away, so the result does not depend on any file.
    return encode_base64(std::get<std::string>(bytes));
}

}  // namespace velmora
