// The serialised form of a read, little-endian, in the order a parse goes: the user table names; per wanted
// table a tag (0 absent, 1 present, 2 no more entries) and the table: its name, its column names, its stored row
// count, each row as a tag 1 and its cells, a tag 0, then the rows it skipped; last, the failure byte and its texts. Each cell is a
// kind byte and its payload. Numbers are 8 bytes; texts are their size and their bytes.
#include <cstring>
#include <functional>
#include <type_traits>

#include "legacy/jet.h"

namespace tolvix::legacy {
namespace {

// Reads from what has arrived, asking `more` for the next bytes when short; the bytes already read go as the
// buffer grows, so it holds about one read's worth beyond the item being read.
class Reader {
public:
    // The function is held by reference, so it must outlive the reader; decode_jet_into's own
    // argument does.
    explicit Reader(const std::function<bool(std::string&)>& more) : more_(more) {}
    bool u8(std::uint8_t& v) {
        if (!need(1)) return false;
        v = static_cast<std::uint8_t>(buf_[at_++]);
        return true;
    }
    bool u64(std::uint64_t& v) {
        if (!need(8)) return false;
        v = 0;
        // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
        // higher ones. Bytes 01 02 followed by six zeros give 1 + 2 * 256 = 513.
        for (int i = 0; i < 8; ++i) v |= std::uint64_t{static_cast<unsigned char>(buf_[at_ + i])} << (8 * i);
        at_ += 8;
        return true;
    }
    bool text(std::string& s) {
        std::uint64_t n = 0;
        // The string is filled after its n bytes have arrived, so a size larger than what remains
        // of the form ends in false and not in a string of that size.
        if (!u64(n) || !need(n)) return false;
        s.assign(buf_, at_, n);
        at_ += n;
        return true;
    }
    template <class T>
    bool raw(T& v) {
        if (!need(sizeof(T))) return false;
        std::memcpy(&v, buf_.data() + at_, sizeof(T));
        at_ += sizeof(T);
        return true;
    }
    // A count is never more than the bytes that follow it: each item takes at least one.
    bool count(std::uint64_t& n) { return u64(n) && need(n); }
    // Asking for one more byte pulls on `more` until something comes or it ends, so a byte left
    // over after the form counts as not done.
    bool done() { return !need(1); }

private:
    // Makes n unread bytes available from at_, or returns false once the input has ended short of
    // them. Every read calls it before moving at_, which keeps at_ within the buffer and the
    // subtraction from wrapping.
    bool need(std::uint64_t n) {
        while (buf_.size() - at_ < n) {
            if (ended_) return false;
            // The read bytes are dropped once they fill at least half of the buffer, so an erase
            // moves no more bytes than it frees. With 100 bytes held, at_ = 60 moves 40 down,
            // while at_ = 40 leaves them in place.
            if (at_ > 0 && at_ >= buf_.size() / 2) {
                buf_.erase(0, at_);
                at_ = 0;
            }
            // The loop tests the size again after a false, so bytes appended by that last call
            // still count; ended_ then keeps `more` from being called again.
            if (!more_(buf_)) ended_ = true;
        }
        return true;
    }
    const std::function<bool(std::string&)>& more_;
    std::string buf_;
    std::size_t at_ = 0;
    bool ended_ = false;
};

// Turns the kind byte into a type by stepping through the alternatives of Cell: index 2 fails to
// match at I = 0 and 1 and is read at I = 2, and an index past the last one is refused. The order
// of the alternatives is therefore part of the form, and the payload read here must match what
// JetFormWriter::cell writes. The cell is assigned after its payload has been read whole.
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
        } else if constexpr (std::is_same_v<T, bool>) {
            // Any byte but 0 or 1 copied into a bool is no value at all.
            std::uint8_t byte = 0;
            if (!r.u8(byte) || byte > 1) return false;
            value = byte == 1;
        } else {
            if (!r.raw(value)) return false;
        }
        cell = std::move(value);
        return true;
    } else {
        return false;
    }
}

// Copies the value's bytes as they lie in memory; Reader::raw does the reverse, so both sides must
// have the same size and layout for T.
template <class T>
void append_raw(std::string& out, const T& value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// The number of entries is not sent ahead, because a failure can cut the list short; kNoMore
// closes it instead.
enum Tag : std::uint8_t { kAbsent = 0, kPresent = 1, kNoMore = 2 };
enum RowTag : std::uint8_t { kEndOfRows = 0, kRow = 1 };

// Reads what follows a kPresent tag. A false return can come after begin_table and some rows have
// reached the sink, with no end_table to close them.
bool read_table(Reader& r, JetSink& sink) {
    std::string name;
    std::uint64_t columns = 0;
    if (!r.text(name) || !r.count(columns)) return false;
    // count() has already checked that this many bytes are in the buffer, which bounds the
    // allocation by what was really received.
    std::vector<std::string> names(columns);
    for (auto& column : names)
        if (!r.text(column)) return false;
    std::uint64_t stored = 0;
    if (!r.u64(stored)) return false;
    sink.begin_table(name, names, stored);
    // One row serves for the whole table, each cell being replaced before the sink sees it. Rows
    // carry no cell count of their own: the number of columns says where each one ends.
    std::vector<Cell> row(columns);
    for (;;) {
        std::uint8_t tag = 0;
        if (!r.u8(tag) || tag > kRow) return false;
        if (tag == kEndOfRows) break;
        for (auto& cell : row) {
            std::uint8_t kind = 0;
            if (!r.u8(kind) || !read_alternative(r, kind, cell)) return false;
        }
        sink.row(row);
    }
    std::uint64_t skipped = 0;
    if (!r.u64(skipped)) return false;
    sink.end_table(skipped);
    return true;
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
    // The kind byte is the variant's index, the same number that read_alternative counts up to.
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

// Called at the end of a row, so what goes out stops on a row boundary and can exceed 1 MiB by the
// last row. Without a flush function the whole form stays in out_.
void JetFormWriter::maybe_flush() {
    constexpr std::size_t kBuffer = std::size_t{1} << 20;
    if (!flush_ || out_.size() < kBuffer) return;
    flush_(out_);
    // Cleared once handed over, so that take() returns the remainder without repeating sent bytes.
    out_.clear();
}

void JetFormWriter::tables(const std::vector<std::string>& names) {
    u64(names.size());
    for (const auto& name : names) text(name);
}

void JetFormWriter::absent() { u8(kAbsent); }

void JetFormWriter::begin_table(const std::string& name, const std::vector<std::string>& columns,
                                std::uint64_t stored_rows) {
    u8(kPresent);
    text(name);
    u64(columns.size());
    for (const auto& column : columns) text(column);
    u64(stored_rows);
}

// The cells must be as many as the columns given to begin_table, since the reader takes exactly
// that number after each row tag.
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

void replay_jet(const JetRead& read, JetSink& sink) {
    sink.tables(read.tables);
    for (const auto& table : read.wanted) {
        if (!table) {
            sink.absent();
            continue;
        }
        // A JetTable keeps no stored count, so it is rebuilt from both parts: 10 rows held and 2
        // skipped give 12.
        sink.begin_table(table->name, table->columns, table->rows.size() + table->skipped);
        for (const auto& row : table->rows) sink.row(row);
        sink.end_table(table->skipped);
    }
    sink.finish(read.failure, read.error, read.failed_table);
}

std::string encode_jet(const JetRead& read) {
    // With no flush function, take() gives the complete form.
    JetFormWriter w;
    replay_jet(read, w);
    return w.take();
}

// The sink receives tables before the rest of the form has been checked, so a caller that gets
// none back must discard or disown what was delivered.
std::optional<JetEnd> decode_jet_into(const std::function<bool(std::string&)>& more, JetSink& sink) {
    Reader r(more);
    std::uint64_t n = 0;
    if (!r.count(n)) return std::nullopt;
    std::vector<std::string> names(n);
    for (auto& name : names)
        if (!r.text(name)) return std::nullopt;
    sink.tables(names);
    for (;;) {
        std::uint8_t tag = 0;
        if (!r.u8(tag) || tag > kNoMore) return std::nullopt;
        if (tag == kNoMore) break;
        if (tag == kAbsent) sink.absent();
        else if (!read_table(r, sink)) return std::nullopt;
    }
    std::uint8_t failure = 0;
    // The range is checked before the cast, so a byte above the last JetFailure value is refused.
    if (!r.u8(failure) || failure > static_cast<std::uint8_t>(JetFailure::table)) return std::nullopt;
    JetEnd end;
    end.failure = static_cast<JetFailure>(failure);
    if (!r.text(end.error) || !r.text(end.failed_table)) return std::nullopt;
    if (!r.done()) return std::nullopt;
    return end;
}

Result<JetRead> decode_jet(std::string_view bytes) {
    bool given = false;
    // Gives all the bytes on the first call and reports the end on the second, which is how a form
    // cut short is noticed.
    const std::function<bool(std::string&)> once = [&](std::string& buffer) {
        if (given) return false;
        given = true;
        buffer.append(bytes);
        return true;
    };
    JetCollector collected;
    auto end = decode_jet_into(once, collected);
    if (!end) return fail("réponse du lecteur de base mal formée");
    // decode_jet_into leaves finish to its caller, so the outcome is put into the read here.
    collected.finish(end->failure, end->error, end->failed_table);
    return std::move(collected.read);
}

std::optional<std::size_t> find_table_name(const std::vector<std::string>& names, std::string_view wanted) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& name = names[i];
        // Equal sizes are required first, which also keeps wanted[k] in range below. "Clients"
        // matches "CLIENTS", while accented letters must agree byte for byte.
        if (name.size() != wanted.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < name.size() && same; ++k) same = lower(name[k]) == lower(wanted[k]);
        if (same) return i;
    }
    return std::nullopt;
}

}  // namespace tolvix::legacy
