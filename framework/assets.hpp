// Embedded web files: Brotli-compressed files keyed by path, and the script hashes that the
// content security policy of served pages gains.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fw {

struct EmbeddedFile {
    std::string_view key;  // "/index.html", "/assets/app-1a2b.js"
    std::size_t offset;    // into AssetTable::blob
    std::size_t size;      // compressed size
};

struct PageHashes {
    std::string_view key;
    std::span<const std::string_view> hashes;  // "'sha256-…'" of the page's inline scripts
};

// Read-only data of the executable; generated at build time by tools/embed-assets.mjs.
struct AssetTable {
    const unsigned char* blob;
    std::span<const EmbeddedFile> files;              // sorted by key, byte order
    std::span<const std::string_view> script_hashes;  // every script file, for every page
    std::span<const PageHashes> page_hashes;

    const EmbeddedFile* find(std::string_view key) const;
    std::span<const std::string_view> hashes_of_page(std::string_view key) const;
};

struct AssetResponse {
    std::string key;
    std::string mime_type;
    std::string body;
    std::optional<std::string> content_security_policy;  // set for HTML pages only
};

// Answers a request path of the local origin: exact key, then the path with ".html", with
// "/index.html", then "index.html" itself, so client-side routes reach the app's page.
std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view policy,
                                         std::string_view request_path);

// The policy sent with a page: the configured one with `'self'` and the hashes added to
// script-src.
std::string page_policy(std::string_view policy, std::span<const std::string_view> every_page,
                        std::span<const std::string_view> this_page);

std::string mime_type_for(std::string_view key);

}  // namespace fw
