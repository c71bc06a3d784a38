// Rows of text cells held as one buffer with cell end offsets: a million rows of ten cells would cost
// hundreds of megabytes as separate strings.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvix::import {

class CellRows {
public:
    CellRows() = default;
    explicit CellRows(const std::vector<std::vector<std::string>>& rows);

    std::size_t size() const { return row_begin_.size(); }
    bool empty() const { return row_begin_.empty(); }
    std::size_t width(std::size_t row) const { return row_end(row) - row_begin_[row]; }
    std::size_t max_width() const;
    std::string_view cell(std::size_t row, std::size_t col) const {
        std::size_t i = row_begin_[row] + col;
        std::uint64_t span = bounds_[i + 1] - bounds_[i];
        return std::string_view(text_.data() + bounds_[i], span ? span - 1 : 0);
    }
    std::vector<std::string> row(std::size_t row) const;

    // Building, row by row: the cell's text is appended in pieces, then closed.
    void begin_row() { row_begin_.push_back(bounds_.size() - 1); }
    void append(std::string_view piece) { text_.append(piece); }
    void end_cell() {
        text_.push_back('\n');
        bounds_.push_back(text_.size());
    }
    // The cells of a line that holds no quote, split at the delimiter: one copy for the whole line.
    void add_split(std::string_view line, char delimiter);
    void add_cell(std::string_view text) {
        append(text);
        end_cell();
    }
    // Drops the last row, which must be the one being built.
    void drop_last_row();
    void reserve_text(std::size_t bytes) { text_.reserve(bytes); }
    void reserve_cells(std::size_t cells) { bounds_.reserve(cells + 1); }

    // Every row from `first` on, filled with empty cells up to `width`; the text is moved, not copied.
    CellRows take_padded(std::size_t first, std::size_t width) &&;

    bool operator==(const CellRows& other) const;

private:
    std::size_t row_end(std::size_t row) const {
        return row + 1 < row_begin_.size() ? row_begin_[row + 1] : bounds_.size() - 1;
    }
    std::string text_;
    // Cell i is text_ from bounds_[i] to bounds_[i + 1], less the one separator byte that ends every stored
    // cell; a filler cell added by take_padded has equal bounds and no byte.
    std::vector<std::uint64_t> bounds_{0};
    std::vector<std::uint64_t> row_begin_;
};

}  // namespace tolvix::import
