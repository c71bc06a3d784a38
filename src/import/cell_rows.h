// Rows of text cells held as one buffer with cell end offsets: a million rows of ten cells would cost
// hundreds of megabytes as separate strings.
//
// Invariants:
//   - Stored cell i is text_ from bounds_[i] to bounds_[i + 1], less the one separator byte that ends it, so a
//     table takes at most a few times its text: the byte, four bytes of offset per cell and four per row.
//   - Row r holds the stored cells from row_begin_[r] to the next row's first; a row narrower than `padded_`
//     reads as that wide, its missing cells empty, without any byte or offset for them.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvix::import {

// Non-decreasing 64-bit offsets kept on 32 bits each: the high part of an entry is the number of 4 GiB marks
// at or before it, and a table of less than 4 GiB of text has none.
class Offsets {
public:
    std::size_t size() const { return low_.size(); }
    bool empty() const { return low_.empty(); }
    std::uint64_t operator[](std::size_t i) const {
        std::uint64_t high = marks_.empty() ? 0 : high_part(i);
        return high << 32 | low_[i];
    }
    std::uint64_t back() const { return (*this)[size() - 1]; }
    void push_back(std::uint64_t value) {
        while ((value >> 32) > marks_.size()) marks_.push_back(low_.size());
        low_.push_back(static_cast<std::uint32_t>(value));
    }
    // Keeps the first `n` entries.
    void shrink(std::size_t n);
    // Drops the first `n` entries; the others keep their values.
    void drop_front(std::size_t n);
    void reserve(std::size_t n) { low_.reserve(n); }
    std::size_t memory_bytes() const {
        return low_.capacity() * sizeof(std::uint32_t) + marks_.capacity() * sizeof(std::size_t);
    }

private:
    std::uint64_t high_part(std::size_t i) const;
    std::vector<std::uint32_t> low_;
    std::vector<std::size_t> marks_;  // the index of the first entry past each 4 GiB
};

class CellRows {
public:
    CellRows() { bounds_.push_back(0); }
    explicit CellRows(const std::vector<std::vector<std::string>>& rows);

    std::size_t size() const { return row_begin_.size(); }
    bool empty() const { return row_begin_.empty(); }
    std::size_t width(std::size_t row) const { return std::max(stored_width(row), padded_); }
    std::size_t max_width() const;
    std::string_view cell(std::size_t row, std::size_t col) const {
        if (col >= stored_width(row)) return {};
        std::size_t i = row_begin_[row] + col;
        std::uint64_t begin = bounds_[i], span = bounds_[i + 1] - begin;
        return std::string_view(text_.data() + begin, span - 1);
    }
    std::vector<std::string> row(std::size_t row) const;

    // Building, row by row: the cell's text is appended in pieces, then closed.
    void begin_row() { row_begin_.push_back(bounds_.size() - 1); }
    void append(std::string_view piece) { text_.append(piece); }
    void end_cell() {
        text_.push_back('\n');
        bounds_.push_back(text_.size());
    }
    // The cells of a line that holds no quote, split at the delimiter: one copy for the whole line. A line of
    // more than `most` cells keeps its first `most` when those past them are all empty; one past them that holds
    // text adds nothing and gives false, once the scan reaches it.
    bool add_split(std::string_view line, char delimiter, std::size_t most);
    void add_cell(std::string_view text) {
        append(text);
        end_cell();
    }
    // Drops the last row, which must be the one being built.
    void drop_last_row();
    void reserve_text(std::size_t bytes) { text_.reserve(bytes); }
    void reserve_cells(std::size_t cells) { bounds_.reserve(cells + 1); }
    void reserve_rows(std::size_t rows) { row_begin_.reserve(rows); }

    // Every row from `first` on, reading as `width` cells wide (at least); nothing is copied.
    CellRows take_padded(std::size_t first, std::size_t width) &&;

    // What the table takes in memory, the room reserved for growing included.
    std::size_t memory_bytes() const {
        return text_.capacity() + bounds_.memory_bytes() + row_begin_.memory_bytes();
    }

    bool operator==(const CellRows& other) const;

private:
    std::size_t row_end(std::size_t row) const {
        return row + 1 < row_begin_.size() ? row_begin_[row + 1] : bounds_.size() - 1;
    }
    std::size_t stored_width(std::size_t row) const { return row_end(row) - row_begin_[row]; }
    std::string text_;
    Offsets bounds_;
    Offsets row_begin_;
    std::size_t padded_ = 0;
};

}  // namespace tolvix::import
