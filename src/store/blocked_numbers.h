// The account's blocked numbers as the row marking reads them: an msisdn and whether it is on the NPAI list
// (true) or on the STOP list (false). A number fits a 64-bit integer, so a million of them take 16 MiB.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvix::store {

class BlockedNumbers {
public:
    // A number on both lists counts as STOP, whatever the order it was added in.
    void add(std::string_view msisdn, bool bounce);
    // true: NPAI; false: STOP; none: not blocked.
    std::optional<bool> find(std::string_view msisdn) const;
    // Asks the memory for the number's slot ahead of a find, which a large set otherwise waits for on each one.
    void prefetch(std::string_view msisdn) const;
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }

private:
    // Open addressing on (number << 1 | flag); 0 marks a free slot. The number is the msisdn's digits behind
    // a leading 1, so that leading zeros still tell numbers apart.
    std::vector<std::uint64_t> slots_;
    std::size_t size_ = 0;
    // Texts that are not up to 18 digits, which no real msisdn is.
    std::unordered_map<std::string, bool> others_;
    void grow();
    void put(std::uint64_t key);
};

}  // namespace tolvix::store
