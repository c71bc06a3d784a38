// The serialised form of a read, little-endian: a failure byte and its texts, the user table names, then per
// wanted table a presence byte and the table. Each cell is a kind byte and its payload.
#include <cstring>
#include <type_traits>

#include "legacy/jet.h"

namespace tolvix::legacy {
namespace {

class Writer {
public:
    void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
    void text(std::string_view s) {
        u64(s.size());
        out_.append(s);
    }
    template <class T>
    void raw(T v) {
        char bytes[sizeof(T)];
        std::memcpy(bytes, &v, sizeof(T));
        out_.append(bytes, sizeof(T));
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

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

void write_cell(Writer& w, const Cell& cell) {
    w.u8(static_cast<std::uint8_t>(cell.index()));
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, BinaryCell>) {
            } else if constexpr (std::is_same_v<T, std::string>) {
                w.text(v);
            } else if constexpr (std::is_same_v<T, OtherCell>) {
                w.text(v.text);
            } else if constexpr (std::is_same_v<T, DateCell>) {
                w.raw(v.days);
            } else {
                w.raw(v);
            }
        },
        cell);
}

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

bool read_table(Reader& r, JetTable& table) {
    std::uint64_t columns = 0, rows = 0;
    if (!r.text(table.name) || !r.u64(table.skipped) || !r.count(columns)) return false;
    table.columns.resize(columns);
    for (auto& name : table.columns)
        if (!r.text(name)) return false;
    if (!r.count(rows)) return false;
    // Without columns a row takes no byte: bound such rows apart.
    if (columns == 0 && rows > 0) return false;
    table.rows.reserve(rows);
    for (std::uint64_t i = 0; i < rows; ++i) {
        auto& row = table.rows.emplace_back(columns);
        for (auto& cell : row) {
            std::uint8_t kind = 0;
            if (!r.u8(kind) || !read_alternative(r, kind, cell)) return false;
        }
    }
    return true;
}

}  // namespace

std::string encode_jet(const JetRead& read) {
    Writer w;
    w.u8(static_cast<std::uint8_t>(read.failure));
    w.text(read.error);
    w.text(read.failed_table);
    w.u64(read.tables.size());
    for (const auto& name : read.tables) w.text(name);
    w.u64(read.wanted.size());
    for (const auto& table : read.wanted) {
        w.u8(table ? 1 : 0);
        if (!table) continue;
        w.text(table->name);
        w.u64(table->skipped);
        w.u64(table->columns.size());
        for (const auto& name : table->columns) w.text(name);
        w.u64(table->rows.size());
        for (const auto& row : table->rows)
            for (const auto& cell : row) write_cell(w, cell);
    }
    return w.take();
}

Result<JetRead> decode_jet(std::string_view bytes) {
    Reader r(bytes);
    JetRead read;
    auto malformed = [] { return fail("réponse du lecteur de base mal formée"); };
    std::uint8_t failure = 0;
    if (!r.u8(failure) || failure > static_cast<std::uint8_t>(JetFailure::table)) return malformed();
    read.failure = static_cast<JetFailure>(failure);
    std::uint64_t n = 0;
    if (!r.text(read.error) || !r.text(read.failed_table) || !r.count(n)) return malformed();
    read.tables.resize(n);
    for (auto& name : read.tables)
        if (!r.text(name)) return malformed();
    if (!r.count(n)) return malformed();
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint8_t present = 0;
        if (!r.u8(present) || present > 1) return malformed();
        auto& slot = read.wanted.emplace_back();
        if (!present) continue;
        slot.emplace();
        if (!read_table(r, *slot)) return malformed();
    }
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
