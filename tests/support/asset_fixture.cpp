/*
 * Compresses each file with Brotli into one blob and records where each piece starts and how long
 * it is. The constructor fills the owning strings first, then the views into them, and last the
 * table, whose data pointer holds only while the fixture's blob stays in place.
 */
#include "support/asset_fixture.hpp"

#include <brotli/encode.h>

#include <stdexcept>

namespace {

std::string compress(const std::string& plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
    // Goes in as the room available and comes back as the bytes written, to which the buffer is
    // then cut.
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

}  // namespace

AssetFixture::AssetFixture(const std::map<std::string, std::string>& files,
                           std::vector<std::string> script_hashes,
                           std::map<std::string, std::vector<std::string>> page_hashes)
    : script_hash_text_(std::move(script_hashes)), page_hash_text_(std::move(page_hashes)) {
    keys_.reserve(files.size());
    for (const auto& [key, plain] : files) {  // std::map keeps byte order
        std::string packed = compress(plain);
        keys_.push_back(key);
        // The blob's length before appending is the piece's offset: packed sizes 20 and 30 give
        // offsets 0 and 20. The key is filled in below.
        files_.push_back({{}, blob_.size(), packed.size()});
        blob_ += packed;
    }
    for (std::size_t i = 0; i < files_.size(); ++i) {
        files_[i].key = keys_[i];
    }
    script_hashes_.assign(script_hash_text_.begin(), script_hash_text_.end());
    for (const auto& [key, hashes] : page_hash_text_) {
        page_hash_views_.emplace_back(hashes.begin(), hashes.end());
    }
    std::size_t i = 0;
    for (const auto& [key, hashes] : page_hash_text_) {
        pages_.push_back({key, page_hash_views_[i++]});
    }
    table_ = {reinterpret_cast<const unsigned char*>(blob_.data()), files_, script_hashes_, pages_};
}
