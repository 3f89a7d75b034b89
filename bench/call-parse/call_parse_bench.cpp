// Times fw::parse_call_message on a large call, one WebSocket text message that carries a blob
// as base64 (about 13 MB) in its JSON, and on a small call. Prints the median of the rounds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/median.hpp"
#include "framework/call_message.hpp"

namespace {

// Base64 characters, as a blob's text form is made of.
std::string base64_text(std::size_t size) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text(size, 'A');
    unsigned state = 12345;
    for (char& c : text) {
        state = state * 1103515245 + 12345;
        c = alphabet[(state >> 16) % 64];
    }
    return text;
}

// The median time of one parse in milliseconds; exits when the call is not accepted.
double parse_ms(const std::string& text, int rounds) {
    std::vector<double> samples;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const auto call = fw::parse_call_message(text);
        const auto end = std::chrono::steady_clock::now();
        if (!call) {
            std::fprintf(stderr, "refused: %s\n", call.err().message.c_str());
            std::exit(1);
        }
        samples.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    return median(samples);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const std::string large = R"({"cmd":"plugin:websocket|send","args":{"id":3,"message":)"
                              R"({"type":"Text","data":")" +
                              base64_text(std::size_t{13'300'000}) + R"("}}})";
    const std::string small =
        R"({"cmd":"p2p_send","args":{"connId":1,"message":"{\"type\":\"have\",\"docs\":[)"
        R"(\"a1\",\"b2\"],\"seq\":42}"}})";
    std::printf("parse_call_ms large=%.2f bytes=%zu\n", parse_ms(large, rounds), large.size());
    std::printf("parse_call_us small=%.3f bytes=%zu\n", parse_ms(small, rounds * 1000) * 1000,
                small.size());
}
