#include "import/cell_rows.h"

#include <algorithm>
#include <cstring>

namespace tolvix::import {

CellRows::CellRows(const std::vector<std::vector<std::string>>& rows) {
    for (const auto& r : rows) {
        begin_row();
        for (const auto& c : r) add_cell(c);
    }
}

void CellRows::add_split(std::string_view line, char delimiter) {
    const std::size_t base = text_.size();
    text_.append(line);
    text_.push_back('\n');
    const char* start = text_.data();
    const char* p = start + base;
    const char* const end = p + line.size();
    while (const void* hit = std::memchr(p, delimiter, static_cast<std::size_t>(end - p))) {
        p = static_cast<const char*>(hit) + 1;
        bounds_.push_back(static_cast<std::uint64_t>(p - start));
    }
    bounds_.push_back(text_.size());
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
    row_begin_.pop_back();
    bounds_.resize(first + 1);
    text_.resize(bounds_.back());
}

CellRows CellRows::take_padded(std::size_t first, std::size_t w) && {
    CellRows out;
    bool even = true;
    for (std::size_t r = first; r < size() && even; ++r) even = width(r) == w;
    if (even) {
        // Already rectangular, the usual case for a file: the offsets are kept, not copied.
        out.text_ = std::move(text_);
        out.bounds_ = std::move(bounds_);
        out.row_begin_ = std::move(row_begin_);
        out.row_begin_.erase(out.row_begin_.begin(),
                             out.row_begin_.begin() + static_cast<std::ptrdiff_t>(std::min(first, out.row_begin_.size())));
        if (out.bounds_.empty()) out.bounds_.push_back(0);
        return out;
    }
    std::size_t rows = first < size() ? size() - first : 0;
    out.row_begin_.reserve(rows);
    out.bounds_.clear();
    out.bounds_.reserve(rows * w + 1);
    out.bounds_.push_back(first < size() ? bounds_[row_begin_[first]] : 0);
    for (std::size_t r = first; r < size(); ++r) {
        out.row_begin_.push_back(out.bounds_.size() - 1);
        std::size_t begin = row_begin_[r], end = row_end(r);
        for (std::size_t i = begin; i < end; ++i) out.bounds_.push_back(bounds_[i + 1]);
        for (std::size_t c = end - begin; c < w; ++c) out.bounds_.push_back(bounds_[end]);
    }
    // The cells before `first` keep their bytes in the buffer, unreferenced.
    out.text_ = std::move(text_);
    return out;
}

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
