// The serialised form of a read, little-endian, in the order a parse goes: the user table names; per wanted
// table a tag (0 absent, 1 present, 2 no more entries) and the table: its name, its column names, each row as a
// tag 1 and its cells, a tag 0, then the rows it skipped; last, the failure byte and its texts. Each cell is a
// kind byte and its payload. Numbers are 8 bytes; texts are their size and their bytes.
#include <cstring>
#include <type_traits>

#include "legacy/jet.h"

namespace tolvix::legacy {
namespace {

class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    bool u8(std::uint8_t& v) {
        if (in_.empty()) return false;
        v = static_cast<std::uint8_t>(in_.front());
        in_.remove_prefix(1);
        return true;
    }
    bool u64(std::uint64_t& v) {
        if (in_.size() < 8) return false;
        v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t{static_cast<unsigned char>(in_[i])} << (8 * i);
        in_.remove_prefix(8);
        return true;
    }
    bool text(std::string& s) {
        std::uint64_t n = 0;
        if (!u64(n) || n > in_.size()) return false;
        s.assign(in_.substr(0, n));
        in_.remove_prefix(n);
        return true;
    }
    template <class T>
    bool raw(T& v) {
        if (in_.size() < sizeof(T)) return false;
        std::memcpy(&v, in_.data(), sizeof(T));
        in_.remove_prefix(sizeof(T));
        return true;
    }
    // A count is never more than the bytes left: each item takes at least one.
    bool count(std::uint64_t& n) { return u64(n) && n <= in_.size(); }
    bool done() const { return in_.empty(); }

private:
    std::string_view in_;
};

template <std::size_t I = 0>
bool read_alternative(Reader& r, std::size_t index, Cell& cell) {
    if constexpr (I < std::variant_size_v<Cell>) {
        if (index != I) return read_alternative<I + 1>(r, index, cell);
        using T = std::variant_alternative_t<I, Cell>;
        T value{};
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, BinaryCell>) {
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!r.text(value)) return false;
        } else if constexpr (std::is_same_v<T, OtherCell>) {
            if (!r.text(value.text)) return false;
        } else if constexpr (std::is_same_v<T, DateCell>) {
            if (!r.raw(value.days)) return false;
        } else {
            if (!r.raw(value)) return false;
        }
        cell = std::move(value);
        return true;
    } else {
        return false;
    }
}

template <class T>
void append_raw(std::string& out, const T& value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

enum Tag : std::uint8_t { kAbsent = 0, kPresent = 1, kNoMore = 2 };
enum RowTag : std::uint8_t { kEndOfRows = 0, kRow = 1 };

bool read_table(Reader& r, JetTable& table) {
    std::uint64_t columns = 0;
    if (!r.text(table.name) || !r.count(columns)) return false;
    table.columns.resize(columns);
    for (auto& name : table.columns)
        if (!r.text(name)) return false;
    for (;;) {
        std::uint8_t tag = 0;
        if (!r.u8(tag) || tag > kRow) return false;
        if (tag == kEndOfRows) break;
        auto& row = table.rows.emplace_back(columns);
        for (auto& cell : row) {
            std::uint8_t kind = 0;
            if (!r.u8(kind) || !read_alternative(r, kind, cell)) return false;
        }
    }
    return r.u64(table.skipped);
}

}  // namespace

void JetFormWriter::u64(std::uint64_t v) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    out_.append(bytes, 8);
}

void JetFormWriter::text(std::string_view s) {
    u64(s.size());
    out_.append(s);
}

void JetFormWriter::cell(const Cell& cell) {
    u8(static_cast<std::uint8_t>(cell.index()));
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, BinaryCell>) {
            } else if constexpr (std::is_same_v<T, std::string>) {
                text(v);
            } else if constexpr (std::is_same_v<T, OtherCell>) {
                text(v.text);
            } else if constexpr (std::is_same_v<T, DateCell>) {
                append_raw(out_, v.days);
            } else {
                append_raw(out_, v);
            }
        },
        cell);
}

void JetFormWriter::maybe_flush() {
    constexpr std::size_t kBuffer = std::size_t{1} << 20;
    if (!flush_ || out_.size() < kBuffer) return;
    flush_(out_);
    out_.clear();
}

void JetFormWriter::tables(const std::vector<std::string>& names) {
    u64(names.size());
    for (const auto& name : names) text(name);
}

void JetFormWriter::absent() { u8(kAbsent); }

void JetFormWriter::begin_table(const std::string& name, const std::vector<std::string>& columns) {
    u8(kPresent);
    text(name);
    u64(columns.size());
    for (const auto& column : columns) text(column);
}

void JetFormWriter::row(const std::vector<Cell>& cells) {
    u8(kRow);
    for (const auto& c : cells) cell(c);
    maybe_flush();
}

void JetFormWriter::end_table(std::uint64_t skipped) {
    u8(kEndOfRows);
    u64(skipped);
}

void JetFormWriter::finish(JetFailure failure, const std::string& error, const std::string& failed_table) {
    u8(kNoMore);
    u8(static_cast<std::uint8_t>(failure));
    text(error);
    text(failed_table);
}

std::string encode_jet(const JetRead& read) {
    JetFormWriter w;
    w.tables(read.tables);
    for (const auto& table : read.wanted) {
        if (!table) {
            w.absent();
            continue;
        }
        w.begin_table(table->name, table->columns);
        for (const auto& row : table->rows) w.row(row);
        w.end_table(table->skipped);
    }
    w.finish(read.failure, read.error, read.failed_table);
    return w.take();
}

Result<JetRead> decode_jet(std::string_view bytes) {
    Reader r(bytes);
    JetRead read;
    auto malformed = [] { return fail("réponse du lecteur de base mal formée"); };
    std::uint64_t n = 0;
    if (!r.count(n)) return malformed();
    read.tables.resize(n);
    for (auto& name : read.tables)
        if (!r.text(name)) return malformed();
    for (;;) {
        std::uint8_t tag = 0;
        if (!r.u8(tag) || tag > kNoMore) return malformed();
        if (tag == kNoMore) break;
        auto& slot = read.wanted.emplace_back();
        if (tag == kAbsent) continue;
        slot.emplace();
        if (!read_table(r, *slot)) return malformed();
    }
    std::uint8_t failure = 0;
    if (!r.u8(failure) || failure > static_cast<std::uint8_t>(JetFailure::table)) return malformed();
    read.failure = static_cast<JetFailure>(failure);
    if (!r.text(read.error) || !r.text(read.failed_table)) return malformed();
    if (!r.done()) return malformed();
    return read;
}

std::optional<std::size_t> find_table_name(const std::vector<std::string>& names, std::string_view wanted) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& name = names[i];
        if (name.size() != wanted.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < name.size() && same; ++k) same = lower(name[k]) == lower(wanted[k]);
        if (same) return i;
    }
    return std::nullopt;
}

}  // namespace tolvix::legacy
