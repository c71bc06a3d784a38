#include "store/token.h"

#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <stdexcept>

#include "base/parallel.h"

namespace tolvix::store {

namespace {

constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

void fill_random(uint8_t* out, size_t size) {
    while (size > 0) {
        ssize_t got = getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("source aléatoire du système indisponible");
        }
        out += got;
        size -= static_cast<size_t>(got);
    }
}

// A forked child must not hand out the bytes its parent has already drawn: the fork starts a new generation,
// and a buffer of an older one is thrown away.
std::atomic<unsigned> generation{0};

void new_generation() { generation.fetch_add(1, std::memory_order_relaxed); }

// Bytes of the system's secure source drawn a few kilobytes at a time, each handed out once: one system call
// per token cost more than the token's insertion.
class RandomBytes {
public:
    uint8_t next() {
        const unsigned now = generation.load(std::memory_order_relaxed);
        if (at_ == sizeof bytes_ || seen_ != now) {
            fill_random(bytes_, sizeof bytes_);
            at_ = 0;
            seen_ = now;
        }
        uint8_t b = bytes_[at_];
        bytes_[at_++] = 0;
        return b;
    }

private:
    uint8_t bytes_[4096];
    std::size_t at_ = sizeof bytes_;
    unsigned seen_ = 0;
};

}  // namespace

namespace {

void draw(char* out) {
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, new_generation); });
    thread_local RandomBytes random;
    out[0] = 'd';
    for (std::size_t at = 1; at < kTokenSize;) {
        const uint8_t b = random.next();
        // 252 is the largest multiple of 36 below 256: rejecting the rest keeps every character equally likely.
        if (b >= 252) continue;
        out[at++] = kAlphabet[b % 36];
    }
}

}  // namespace

bool is_token(std::string_view text) {
    if (text.size() != kTokenSize || text.front() != 'd') return false;
    return std::all_of(text.begin() + 1, text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

std::string new_token() {
    std::string token(kTokenSize, '\0');
    draw(token.data());
    return token;
}

std::vector<TokenChars> sorted_tokens(std::size_t count) {
    std::vector<TokenChars> tokens(count);
    base::on_every_core(count, 16384, [&tokens](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) draw(tokens[i].data());
    });
    for (;;) {
        std::sort(tokens.begin(), tokens.end());
        // Two equal draws are as good as impossible; the rows still need distinct tokens if they happen.
        auto twin = std::adjacent_find(tokens.begin(), tokens.end());
        if (twin == tokens.end()) return tokens;
        draw(twin->data());
    }
}

}  // namespace tolvix::store
