#include "store/token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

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

}  // namespace

std::string new_token() {
    std::string token = "d";
    uint8_t bytes[32];
    while (token.size() < kTokenSize) {
        fill_random(bytes, sizeof bytes);
        for (uint8_t b : bytes) {
            // 252 is the largest multiple of 36 below 256: rejecting the rest keeps every character equally likely.
            if (b >= 252) continue;
            token += kAlphabet[b % 36];
            if (token.size() == kTokenSize) break;
        }
    }
    return token;
}

}  // namespace tolvix::store
