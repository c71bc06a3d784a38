/*
 * Extracts one named stream from a compound file held in memory. Each read parses the container
 * afresh: the header gives the allocation table, the table gives the directory, and the directory
 * entry gives the first sector and size of the stream. One routine follows all the sector chains,
 * for the directory and for streams alike. Streams below the header's cutoff are cut from a shared
 * stream of 64-byte units, which has to be loaded before their own chain is followed.
 */
#include "import/cfb/cfb.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "import/biff/biff_text.h"

namespace tolvix::import::cfb {
namespace {

constexpr std::string_view kSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
// These 4-byte numbers start at 0x4C and fill the header to its end: 76 + 4 * 109 = 512.
constexpr std::size_t kHeaderDifat = 109;

// For the root entry, `start` and `size` describe the mini stream; for a small stream, `start`
// counts 64-byte units inside it.
struct Entry {
    std::u16string name;
    std::uint8_t type = 0;
    std::uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
};

// Holds a view of the file, so the bytes must outlive it. open() must succeed before find() or
// stream(), which use entries_[0] unchecked.
class Container {
public:
    explicit Container(std::string_view file) : file_(file) {}

    Result<void> open() {
        if (file_.size() < 512 || !has_signature(file_)) return fail(std::string("not a compound file"));
        const char* h = file_.data();
        // The byte order mark for little-endian, the order in which u16 and u32 read.
        if (biff::u16(h + 0x1C) != 0xFFFE) return fail(std::string("damaged compound file header"));
        std::uint16_t shift = biff::u16(h + 0x1E), mini_shift = biff::u16(h + 0x20);
        // Sectors are 512 or 4096 bytes; a mini shift of 6 is the 64-byte unit that chain() takes
        // as fixed.
        if ((shift != 9 && shift != 12) || mini_shift != 6) return fail(std::string("damaged compound file header"));
        sector_ = std::size_t{1} << shift;
        mini_cutoff_ = biff::u32(h + 0x38);
        // With 512-byte sectors, 1536 bytes give 2 sectors after the header and 1537 give 3, the
        // last holding one byte.
        sectors_ = (file_.size() - 1) / sector_;  // the header takes the place of one sector; the last may be short

        // The allocation table's own sectors: 109 in the header, the rest in a chain of DIFAT sectors.
        std::uint32_t fat_count = biff::u32(h + 0x2C);
        if (fat_count > sectors_) return fail(std::string("damaged compound file header"));
        std::vector<std::uint32_t> fat_sectors;
        for (std::size_t i = 0; i < kHeaderDifat && fat_sectors.size() < fat_count; ++i)
            fat_sectors.push_back(biff::u32(h + 0x4C + 4 * i));
        std::uint32_t difat = biff::u32(h + 0x44);
        std::size_t hops = 0;
        while (fat_sectors.size() < fat_count) {
            // More hops than the file has sectors means that the chain loops.
            if (difat >= sectors_ || ++hops > sectors_) return fail(std::string("damaged sector table"));
            std::string_view s = sector(difat);
            // A cut sector is refused because its last four bytes are read below as the link to
            // the next one.
            if (s.size() < sector_) return fail(std::string("damaged sector table"));
            // The last number is that link, so a 512-byte sector lists 127 table sectors, not 128.
            for (std::size_t i = 0; i + 1 < sector_ / 4 && fat_sectors.size() < fat_count; ++i)
                fat_sectors.push_back(biff::u32(s.data() + 4 * i));
            difat = biff::u32(s.data() + sector_ - 4);
        }
        fat_.reserve(fat_sectors.size() * (sector_ / 4));
        // The table sectors are joined in listed order, since an entry's position is the sector
        // number it describes: fat_[n] is the sector that follows n.
        for (std::uint32_t n : fat_sectors) {
            if (n >= sectors_) return fail(std::string("damaged sector table"));
            std::string_view s = sector(n);
            for (std::size_t i = 0; i + 4 <= s.size(); i += 4) fat_.push_back(biff::u32(s.data() + i));
        }

        // No size is given for the directory, so its chain is read to the end mark, in whole
        // sectors.
        auto dir = chain(biff::u32(h + 0x30), fat_, false, SIZE_MAX);
        if (!dir) return fail(std::move(dir.error()));
        for (std::size_t at = 0; at + 128 <= dir->size(); at += 128) {
            const char* e = dir->data() + at;
            Entry entry;
            // The name field holds 64 bytes; a larger length from a damaged entry would run into
            // the fields after it.
            std::size_t name_bytes = std::min<std::size_t>(biff::u16(e + 64), 64);
            for (std::size_t i = 0; i + 2 <= name_bytes; i += 2) {
                char16_t c = biff::u16(e + i);
                if (c == 0) break;
                entry.name.push_back(c);
            }
            entry.type = static_cast<std::uint8_t>(e[66]);
            entry.left = biff::u32(e + 68);
            entry.right = biff::u32(e + 72);
            entry.child = biff::u32(e + 76);
            entry.start = biff::u32(e + 116);
            entry.size = biff::u32(e + 120);
            // Version 3 files may leave garbage in the high half of the size.
            if (shift == 12) entry.size |= std::uint64_t{biff::u32(e + 124)} << 32;
            entries_.push_back(std::move(entry));
        }
        // Type 5 is the root, from which both the search and the mini stream start.
        if (entries_.empty() || entries_[0].type != 5) return fail(std::string("damaged compound file directory"));
        mini_fat_start_ = biff::u32(h + 0x3C);
        return {};
    }

    // The index of the root's child stream named `name`, if any.
    std::optional<std::size_t> find(std::string_view name) const {
        // Siblings form a binary tree, walked in full so that the result does not depend on how it
        // is sorted. The children of other entries are not followed, which leaves out streams
        // inside nested storages.
        std::vector<std::uint32_t> stack{entries_[0].child};
        std::vector<bool> seen(entries_.size(), false);
        while (!stack.empty()) {
            std::uint32_t i = stack.back();
            stack.pop_back();
            // The range check also drops kNoStream links, and `seen` ends the walk if damaged
            // links form a loop.
            if (i >= entries_.size() || seen[i]) continue;
            seen[i] = true;
            const Entry& e = entries_[i];
            if (e.type == 2 && equal(e.name, name)) return i;
            stack.push_back(e.left);
            stack.push_back(e.right);
        }
        return std::nullopt;
    }

    // Takes an index from find(). Not const, because a small stream first loads mini_stream_.
    Result<std::string> stream(std::size_t index) {
        const Entry& e = entries_[index];
        // With a cutoff of 4096, a stream of 4096 bytes lies in ordinary sectors and one of 4095
        // in the mini stream.
        if (e.size >= mini_cutoff_) return chain(e.start, fat_, false, e.size);
        // Small streams live in the mini stream, itself held by the root entry.
        auto mini_fat_bytes = chain(mini_fat_start_, fat_, false, SIZE_MAX);
        if (!mini_fat_bytes) return fail(std::move(mini_fat_bytes.error()));
        std::vector<std::uint32_t> mini_fat;
        for (std::size_t i = 0; i + 4 <= mini_fat_bytes->size(); i += 4)
            mini_fat.push_back(biff::u32(mini_fat_bytes->data() + i));
        auto mini = chain(entries_[0].start, fat_, false, entries_[0].size);
        if (!mini) return fail(std::move(mini.error()));
        // Must be set before the call below, which reads its pieces from this member.
        mini_stream_ = std::move(*mini);
        return chain(e.start, mini_fat, true, e.size);
    }

private:
    // Only ASCII letters are folded; other characters must match exactly.
    static bool equal(const std::u16string& a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            char16_t x = a[i], y = static_cast<unsigned char>(b[i]);
            if (x >= 'a' && x <= 'z') x = static_cast<char16_t>(x - 32);
            if (y >= 'a' && y <= 'z') y = static_cast<char16_t>(y - 32);
            if (x != y) return false;
        }
        return true;
    }

    // The header fills the place of one whole sector, so sector 0 starts at 512 or 4096. The view
    // is short for a cut last sector and empty past the end.
    std::string_view sector(std::size_t n) const {
        std::size_t at = (n + 1) * sector_;
        if (at >= file_.size()) return {};
        return file_.substr(at, sector_);
    }

    // The bytes of a chain, up to `limit` (the stream's size; SIZE_MAX: the whole chain).
    Result<std::string> chain(std::uint32_t start, const std::vector<std::uint32_t>& table, bool mini,
                              std::uint64_t limit) const {
        std::string out;
        // The start of an empty stream is not looked at, so it may hold any number.
        if (limit == 0) return out;
        // A size beyond the file's is a lie of a damaged directory: refuse it before reserving memory for it.
        if (limit != SIZE_MAX && limit > file_.size()) return fail(std::string("damaged stream size"));
        const std::size_t unit = mini ? 64 : sector_;
        if (limit != SIZE_MAX) out.reserve(static_cast<std::size_t>(limit));
        std::vector<bool> seen(table.size(), false);  // a sector met twice would make the chain a loop
        for (std::uint32_t n = start; n != kEndOfChain && out.size() < limit;) {
            if (n >= table.size() || seen[n]) return fail(std::string("damaged sector chain"));
            seen[n] = true;
            std::string_view piece;
            if (mini) {
                std::size_t at = std::size_t{n} * 64;
                if (at >= mini_stream_.size()) return fail(std::string("damaged sector chain"));
                piece = std::string_view(mini_stream_).substr(at, 64);
            } else {
                if (n >= sectors_) return fail(std::string("damaged sector chain"));
                piece = sector(n);
            }
            // The last sector need only hold what is still missing: 1000 bytes in 512-byte sectors
            // take 512, then 488.
            std::size_t want = limit == SIZE_MAX ? unit : static_cast<std::size_t>(std::min<std::uint64_t>(unit, limit - out.size()));
            if (piece.size() < want) return fail(std::string("the file is cut short"));
            out.append(piece.substr(0, want));
            n = table[n];
            // A free mark ends the chain like the end mark; if the size is known, the check after
            // the loop still refuses a stream left short.
            if (n == kFree) break;
        }
        if (limit != SIZE_MAX && out.size() < limit) return fail(std::string("damaged sector chain"));
        return out;
    }

    std::string_view file_;
    std::size_t sector_ = 512;
    std::size_t sectors_ = 0;
    std::uint32_t mini_cutoff_ = 4096;
    std::uint32_t mini_fat_start_ = kEndOfChain;
    std::vector<std::uint32_t> fat_;
    std::vector<Entry> entries_;
    std::string mini_stream_;
};

}  // namespace

bool has_signature(std::string_view file) { return file.starts_with(kSignature); }

// An error with `found` true means that the stream exists but could not be read; with false,
// either the container did not open or the name is absent.
Result<std::string> read_stream(std::string_view file, std::string_view name, bool* found) {
    if (found) *found = false;
    Container container(file);
    if (auto opened = container.open(); !opened) return fail(std::move(opened.error()));
    auto index = container.find(name);
    if (!index) return fail("no " + std::string(name) + " stream");
    if (found) *found = true;
    return container.stream(*index);
}

}  // namespace tolvix::import::cfb
