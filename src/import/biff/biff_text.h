// Text and number pieces that the binary workbook formats (xls and xlsb) share.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tolvix::import::biff {

// Little-endian UTF-16 code units; a lone surrogate becomes U+FFFD.
void append_utf16le(std::string& out, std::string_view bytes);
// One byte per character: the low bytes of UTF-16 code units (ISO-8859-1).
void append_latin1(std::string& out, std::string_view bytes);

// An RK number: a 30-bit integer or the high 30 bits of a double, optionally to be divided by 100.
double rk_value(std::uint32_t rk);

inline std::uint16_t u16(const char* p) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}
inline std::uint32_t u32(const char* p) { return u16(p) | std::uint32_t{u16(p + 2)} << 16; }
inline double f64(const char* p) {
    std::uint64_t bits = u32(p) | std::uint64_t{u32(p + 4)} << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Reads fixed fields off a record body; any read past the end leaves `ok` false and gives zeros.
class Cursor {
public:
    explicit Cursor(std::string_view data) : data_(data) {}
    bool ok() const { return ok_; }
    std::size_t left() const { return data_.size() - at_; }
    std::uint8_t u8() { return take(1) ? static_cast<std::uint8_t>(data_[at_ - 1]) : 0; }
    std::uint16_t u16() { return take(2) ? biff::u16(data_.data() + at_ - 2) : 0; }
    std::uint32_t u32() { return take(4) ? biff::u32(data_.data() + at_ - 4) : 0; }
    double f64() { return take(8) ? biff::f64(data_.data() + at_ - 8) : 0.0; }
    std::string_view bytes(std::size_t n) { return take(n) ? data_.substr(at_ - n, n) : std::string_view{}; }
    void skip(std::size_t n) { take(n); }

private:
    bool take(std::size_t n) {
        if (!ok_ || n > data_.size() - at_) {
            ok_ = false;
            return false;
        }
        at_ += n;
        return true;
    }
    std::string_view data_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

}  // namespace tolvix::import::biff
