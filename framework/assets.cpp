/*
 * Answers request paths from Brotli-compressed files embedded in the executable. A path is
 * normalised and decoded, tried under several keys in the sorted table, and the file found is
 * decompressed and given a MIME type by its extension. HTML pages are also made valid UTF-8 and
 * get a content security policy that includes the script hashes. No matching file and failed
 * decompression both end in an empty result.
 */
#include "framework/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "framework/utf8.hpp"

namespace fw {
namespace {

// Returns -1 for a character that is no hex digit, which percent_decode takes as a malformed
// escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Malformed escapes stay as they are; the decoded bytes are then read as UTF-8 with
// replacement, so no request path can make the look-up fail.
std::string percent_decode(std::string_view path) {
    std::string bytes;
    bytes.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Two characters must follow the percent sign, so "%4" at the end is kept as text. "%41"
        // gives 4 * 16 + 1 = 65, the letter A.
        if (path[i] == '%' && i + 2 < path.size()) {
            int high = hex_value(path[i + 1]);
            int low = hex_value(path[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                // Together with the loop's own step this passes the whole escape. Decoded bytes
                // are not read again, so "%2541" becomes "%41" and not "A".
                i += 2;
                continue;
            }
        }
        bytes.push_back(path[i]);
    }
    return utf8_lossy(bytes);
}

// Collects the output in steps of 64 KiB, as the decompressed size is not known beforehand. Once
// created, the decoder is destroyed before either outcome is returned.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> input) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) {
        return std::nullopt;
    }
    std::string out;
    std::array<unsigned char, 64 * 1024> chunk;
    std::size_t available_in = input.size();
    const std::uint8_t* next_in = input.data();
    BrotliDecoderResult status = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // The whole input is offered at once, so a request for more input means the data is cut short.
    // It ends the loop like an error does, and the partial output is dropped.
    while (status == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        status = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        // available_out now holds the unused room, so the difference is the number of bytes
        // written in this round.
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (status != BROTLI_DECODER_RESULT_SUCCESS) {
        return std::nullopt;
    }
    return out;
}

std::string_view trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// The binary search relies on `files` being sorted by key in byte order. lower_bound gives the
// first key not less than the wanted one, so equality still has to be tested.
const EmbeddedFile* AssetTable::find(std::string_view key) const {
    auto it = std::lower_bound(files.begin(), files.end(), key,
                               [](const EmbeddedFile& f, std::string_view k) { return f.key < k; });
    return it != files.end() && it->key == key ? &*it : nullptr;
}

// A page without an entry gets an empty span, which adds no hashes to its policy.
std::span<const std::string_view> AssetTable::hashes_of_page(std::string_view key) const {
    for (const PageHashes& page : page_hashes) {
        if (page.key == key) {
            return page.hashes;
        }
    }
    return {};
}

// Rebuilds the policy one directive at a time and changes only script-src: "script-src blob:" with
// a hash H becomes "script-src blob: 'self' H". Empty directives, as after a trailing semicolon,
// vanish.
std::string page_policy(std::string_view policy, std::span<const std::string_view> every_page,
                        std::span<const std::string_view> this_page) {
    std::vector<std::string> directives;
    bool has_script_src = false;
    std::size_t start = 0;
    while (start <= policy.size()) {
        // When no semicolon is left, find returns npos and min turns it into the end of the
        // policy; start then passes the size and the loop ends.
        std::size_t end = std::min(policy.find(';', start), policy.size());
        std::string_view directive = trim(policy.substr(start, end - start));
        start = end + 1;
        if (directive.empty()) {
            continue;
        }
        std::string text(directive);
        // Compares the whole name up to the first space, so script-src-elem is not taken for
        // script-src.
        if (directive.substr(0, directive.find(' ')) == "script-src") {
            has_script_src = true;
            // The added space lets a final 'self' match as well, and the spaces around the search
            // text keep it to whole tokens.
            if ((text + " ").find(" 'self' ") == std::string::npos) {
                text += " 'self'";
            }
            for (std::string_view hash : every_page) {
                text.append(" ").append(hash);
            }
            for (std::string_view hash : this_page) {
                text.append(" ").append(hash);
            }
        }
        directives.push_back(std::move(text));
    }
    // Without script-src, browsers fall back to default-src, where the hashes would be missing; a
    // directive of its own carries them.
    if (!has_script_src) {
        std::string text = "script-src 'self'";
        for (auto hashes : {every_page, this_page}) {
            for (std::string_view hash : hashes) {
                text.append(" ").append(hash);
            }
        }
        directives.push_back(std::move(text));
    }
    std::string out;
    for (const std::string& d : directives) {
        out += out.empty() ? d : "; " + d;
    }
    return out;
}

std::string mime_type_for(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".wasm", "application/wasm"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
    };
    // The dot is part of each suffix, so "a.mjs" does not match ".js" and the order of the table
    // does not matter. The comparison is case-sensitive.
    for (const auto& [extension, type] : types) {
        if (ends_with(key, extension)) {
            return std::string(type);
        }
    }
    return "application/octet-stream";
}

std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view policy,
                                         std::string_view request_path) {
    // Removes one slash before decoding: "/docs/" is looked up as "/docs", and "/" becomes empty
    // and leads to index.html.
    if (!request_path.empty() && request_path.back() == '/') {
        request_path.remove_suffix(1);
    }
    std::string path = percent_decode(request_path);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        // The slash is dropped here and put back in the key, so "app.js" and "/app.js" find the
        // same file.
        path.erase(0, 1);
    }
    const std::string key = "/" + path;
    const EmbeddedFile* file = nullptr;
    // Because the last candidate does not depend on the request, a misspelt script path is also
    // answered with the index page; the look-up fails only if the table has no "/index.html".
    for (const std::string& candidate :
         {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if ((file = table.find(candidate)) != nullptr) {
            break;
        }
    }
    if (file == nullptr) {
        return std::nullopt;
    }
    auto body = brotli_decompress({table.blob + file->offset, file->size});
    if (!body) {
        return std::nullopt;
    }
    // Key, type and policy come from the file found, not from the request, so a client-side route
    // gets the type and hashes of index.html.
    AssetResponse response{std::string(file->key), mime_type_for(file->key), std::move(*body), {}};
    if (ends_with(file->key, ".html")) {
        response.body = utf8_lossy(response.body);
        response.content_security_policy =
            page_policy(policy, table.script_hashes, table.hashes_of_page(file->key));
    }
    return response;
}

}  // namespace fw
