// A small asset table built at run time, compressed like the embedder does.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "framework/assets.hpp"

class AssetFixture {
public:
    // files: key to plain content; page_hashes: key to the hashes of its inline scripts.
    AssetFixture(const std::map<std::string, std::string>& files,
                 std::vector<std::string> script_hashes,
                 std::map<std::string, std::vector<std::string>> page_hashes);
    const fw::AssetTable& table() const { return table_; }

private:
    std::string blob_;
    std::vector<std::string> keys_;
    std::vector<fw::EmbeddedFile> files_;
    std::vector<std::string> script_hash_text_;
    std::vector<std::string_view> script_hashes_;
    std::map<std::string, std::vector<std::string>> page_hash_text_;
    std::vector<std::vector<std::string_view>> page_hash_views_;
    std::vector<fw::PageHashes> pages_;
    fw::AssetTable table_{};
};
