/*
 * Fills, cuts and compares a table of text cells kept in one buffer. Rows index the list of cell
 * ends, which in turn index the text: removing the last row cuts all three, while dropping leading
 * rows touches the row index alone. Both lists are Offsets, whose 4 GiB marks have to follow each
 * cut.
 */
#include "import/cell_rows.h"

#include <algorithm>
#include <cstring>

namespace tolvix::import {

std::uint64_t Offsets::high_part(std::size_t i) const {
    return static_cast<std::uint64_t>(std::upper_bound(marks_.begin(), marks_.end(), i) - marks_.begin());
}

// Marks at or past the cut go too, or a smaller value pushed later would read with too large a
// high part.
void Offsets::shrink(std::size_t n) {
    low_.resize(n);
    while (!marks_.empty() && marks_.back() >= n) marks_.pop_back();
}

void Offsets::drop_front(std::size_t n) {
    low_.erase(low_.begin(), low_.begin() + static_cast<std::ptrdiff_t>(n));
    // A mark before the new start becomes 0 and so still counts for the entries left: dropping 10
    // turns marks {4, 12} into {0, 2}.
    for (auto& mark : marks_) mark = mark > n ? mark - n : 0;
}

CellRows::CellRows(const std::vector<std::vector<std::string>>& rows) : CellRows() {
    for (const auto& r : rows) {
        begin_row();
        for (const auto& c : r) add_cell(c);
    }
}

bool CellRows::add_split(std::string_view line, char delimiter, std::size_t most) {
    const std::size_t base = text_.size();
    const std::size_t first = bounds_.size();
    const char* const start = line.data();
    const char* p = start;
    const char* const end = p + line.size();
    std::size_t cells = 1;
    std::string_view kept = line;
    while (const void* hit = std::memchr(p, delimiter, static_cast<std::size_t>(end - p))) {
        const char* const cut = static_cast<const char*>(hit);
        if (++cells > most) {
            // The fields past the limit may only be empty: the rest of the line is delimiters alone.
            if (std::find_if(cut, end, [delimiter](char c) { return c != delimiter; }) != end) {
                // The text is appended only after the scan, so undoing the ends is enough; the row
                // stays begun.
                bounds_.shrink(first);
                return false;
            }
            kept = line.substr(0, static_cast<std::size_t>(cut - start));
            break;
        }
        p = cut + 1;
        // The delimiter itself serves as the cell's separator byte: "a;b" in an empty table gives
        // ends 2 and 4.
        bounds_.push_back(base + static_cast<std::uint64_t>(p - start));
    }
    text_.append(kept);
    text_.push_back('\n');
    bounds_.push_back(text_.size());
    return true;
}

std::size_t CellRows::max_width() const {
    std::size_t widest = 0;
    for (std::size_t r = 0; r < size(); ++r) widest = std::max(widest, width(r));
    return widest;
}

std::vector<std::string> CellRows::row(std::size_t r) const {
    std::vector<std::string> out;
    out.reserve(width(r));
    for (std::size_t c = 0; c < width(r); ++c) out.emplace_back(cell(r, c));
    return out;
}

void CellRows::drop_last_row() {
    std::size_t first = row_begin_.back();
    row_begin_.shrink(row_begin_.size() - 1);
    // One entry more than the cells kept, for the leading 0; text appended but not yet closed goes
    // as well.
    bounds_.shrink(first + 1);
    text_.resize(bounds_.back());
}

CellRows CellRows::take_padded(std::size_t first, std::size_t w) && {
    CellRows out;
    out.text_ = std::move(text_);
    out.bounds_ = std::move(bounds_);
    // A table already moved from has lost its leading 0, which begin_row and row_end count on.
    if (out.bounds_.empty()) out.bounds_.push_back(0);
    out.row_begin_ = std::move(row_begin_);
    // The cells before `first` keep their bytes in the buffer, unreferenced.
    out.row_begin_.drop_front(std::min(first, out.row_begin_.size()));
    out.padded_ = std::max(padded_, w);
    return out;
}

// Compares rows as they read: {"a"} padded to two cells equals a stored {"a", ""}.
bool CellRows::operator==(const CellRows& other) const {
    if (size() != other.size()) return false;
    for (std::size_t r = 0; r < size(); ++r) {
        if (width(r) != other.width(r)) return false;
        for (std::size_t c = 0; c < width(r); ++c)
            if (cell(r, c) != other.cell(r, c)) return false;
    }
    return true;
}

}  // namespace tolvix::import
