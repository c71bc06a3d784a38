/*
 * Holds numbers with one flag each in a linearly probed hash table, and texts that do not encode
 * as digits in a side map. Adding and finding encode the text alike, start at the same hashed slot
 * and walk forward until the number or a zero slot turns up. Growth keeps the table at most half
 * full, so a zero slot exists and every walk ends.
 */
#include "store/blocked_numbers.h"

namespace tolvix::store {

namespace {

// "07" gives 1, 10, 107 while "7" gives 17. With 18 digits the result stays below 2 * 10^18, so
// shifting it left for the flag still fits 64 bits.
std::optional<std::uint64_t> encode(std::string_view msisdn) {
    if (msisdn.empty() || msisdn.size() > 18) return std::nullopt;
    std::uint64_t n = 1;
    for (char c : msisdn) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

// The mask works as a modulo only because the table size is a power of two.
std::size_t slot_of(std::uint64_t number, std::size_t mask) {
    std::uint64_t h = number * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 32) & mask;
}

}  // namespace

void BlockedNumbers::put(std::uint64_t key) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_of(key >> 1, mask);; i = (i + 1) & mask) {
        if (slots_[i] == 0) {
            slots_[i] = key;
            return;
        }
    }
}

void BlockedNumbers::grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
    // Old keys are distinct, so put looks for a free slot without comparing.
    for (std::uint64_t key : old)
        if (key) put(key);
}

void BlockedNumbers::add(std::string_view msisdn, bool bounce) {
    auto number = encode(msisdn);
    if (!number) {
        auto [at, added] = others_.emplace(std::string(msisdn), bounce);
        if (added)
            ++size_;
        else
            at->second = at->second && bounce;
        return;
    }
    // The 512th entry still fits 1024 slots; the 513th doubles them.
    if ((size_ + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_of(*number, mask);; i = (i + 1) & mask) {
        if (slots_[i] == 0) {
            slots_[i] = (*number << 1) | (bounce ? 1 : 0);
            ++size_;
            return;
        }
        if ((slots_[i] >> 1) == *number) {
            if (!bounce) slots_[i] &= ~std::uint64_t{1};
            return;
        }
    }
}

void BlockedNumbers::prefetch(std::string_view msisdn) const {
    if (slots_.empty()) return;
    if (auto number = encode(msisdn)) __builtin_prefetch(&slots_[slot_of(*number, slots_.size() - 1)]);
}

std::optional<bool> BlockedNumbers::find(std::string_view msisdn) const {
    auto number = encode(msisdn);
    if (!number) {
        if (others_.empty()) return std::nullopt;
        auto at = others_.find(std::string(msisdn));
        if (at == others_.end()) return std::nullopt;
        return at->second;
    }
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_of(*number, mask);; i = (i + 1) & mask) {
        if (slots_[i] == 0) return std::nullopt;
        if ((slots_[i] >> 1) == *number) return (slots_[i] & 1) != 0;
    }
}

}  // namespace tolvix::store
