/*
 * Does the work behind the value codecs that needs no template: reading single characters and
 * integer map keys, and writing strings, doubles and whole trees as text. Readers return false and
 * put the reason in err; the emit functions append to the caller's string and report no failure.
 * emit_string escapes by hand and hands invalid UTF-8 to emit_json, so direct text and tree text
 * agree. The closing read_u16 and read_u32 take a parsed value or raw text, and the raw form is
 * parsed first through one shared template. No state is kept between calls.
 */
#include "records/codecs/type_words.h"

#include <algorithm>
#include <charconv>

#include "base/utf8.h"
#include "records/json_text.h"

namespace tolvix::records::detail {

namespace {

// One scalar value from the start of valid UTF-8 (the parser has checked it); -1 when the text is not one.
long single_scalar(std::string_view s) {
    if (s.empty()) return -1;
    auto b = static_cast<unsigned char>(s[0]);
    // The lead byte sets the length. A stray continuation byte such as 0x80 counts as two here,
    // and valid_utf8 then refuses it.
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (s.size() != len || !base::valid_utf8(s)) return -1;
    if (len == 1) return b;
    // The mask strips the length bits from the lead byte. For C3 A9 the length is 2: 0xC3 & 0x1F
    // is 3, and 3 << 6 joined with 0x29 gives 0xE9.
    long c = b & (0x3F >> (len - 1));
    for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return c;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// For a valid JSON number that no double holds: whether it lies beyond the largest one rather than within the
// smallest. The digits' own order of magnitude plus the exponent's tells.
bool beyond_double(std::string_view number) {
    if (!number.empty() && number.front() == '-') number.remove_prefix(1);
    const std::size_t e = number.find_first_of("eE");
    const std::string_view digits = number.substr(0, e);
    std::int64_t exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view text = number.substr(e + 1);
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        if (std::from_chars(text.data(), text.data() + text.size(), exponent).ec != std::errc())
            return text.front() != '-';  // an exponent past 64 bits decides alone
    }
    // With no point, find returns npos and min turns it into the length, as if the point stood
    // after the last digit.
    const std::size_t point = std::min(digits.find('.'), digits.size());
    const std::size_t first = digits.find_first_of("123456789");
    if (first == std::string_view::npos) return false;
    // The order is the power of ten just above the digits: 123.4 gives 3, 0.5 gives 0 and 0.05
    // gives -1.
    const std::int64_t order = first < point ? static_cast<std::int64_t>(point - first)
                                             : -static_cast<std::int64_t>(first - point - 1);
    // The sign is enough because the caller already knows that no double holds the number: 1e400
    // sums to 401 and is too large, 1e-400 sums to -399 and is too small.
    return order + exponent > 0;
}

std::string at_column(std::string text, std::size_t column) {
    return text + " at line 1 column " + std::to_string(column);
}

}  // namespace

bool read_char(const Json& j, char32_t& out, std::string& err) {
    const auto* s = j.get_ptr<const Json::string_t*>();
    if (!s) {
        err = invalid_type(j, "a character");
        return false;
    }
    // An empty string, "ab" and broken UTF-8 all come back as -1 and share one error; out is left
    // untouched.
    long c = single_scalar(*s);
    if (c < 0) {
        err = invalid_value("string " + debug_quoted(*s), "a character");
        return false;
    }
    out = static_cast<char32_t>(c);
    return true;
}

std::string char_text(char32_t c) {
    std::string out;
    base::append_utf8(out, c);
    return out;
}

// A map key that must be an integer as JSON writes one, read the way a JSON number is read from the key's text.
bool read_int_key(const std::string& key, std::int64_t& out, std::string& err) {
    const std::string not_a_number = "invalid value: expected key to be a number in quotes";
    // A key that cannot even begin a number gets this general text; one that begins well gets an
    // error with a column.
    if (key.empty() || (key[0] != '-' && !is_digit(key[0]))) {
        err = not_a_number;
        return false;
    }
    const std::size_t n = key.size();
    std::size_t pos = 0;
    // Columns count from 1: "1.x" fails at column 3. When the key ends too early the column is its
    // length, so "-" gives 1.
    auto need_digit = [&]() -> bool {
        if (pos == n) {
            err = at_column("EOF while parsing a value", n);
            return false;
        }
        if (!is_digit(key[pos])) {
            err = at_column("invalid number", pos + 1);
            return false;
        }
        return true;
    };
    bool negative = key[0] == '-';
    if (negative) ++pos;
    if (!need_digit()) return false;
    // JSON allows no leading zero: "0" passes, "01" fails at column 2.
    if (key[pos] == '0') {
        ++pos;
        if (pos < n && is_digit(key[pos])) {
            err = at_column("invalid number", pos + 1);
            return false;
        }
    } else {
        while (pos < n && is_digit(key[pos])) ++pos;
    }
    // A fraction or exponent makes the key a floating-point number even when its value is whole,
    // so "1e2" is refused below.
    bool integral = true;
    if (pos < n && key[pos] == '.') {
        integral = false;
        ++pos;
        if (!need_digit()) return false;
        while (pos < n && is_digit(key[pos])) ++pos;
    }
    if (pos < n && (key[pos] == 'e' || key[pos] == 'E')) {
        integral = false;
        ++pos;
        if (pos < n && (key[pos] == '+' || key[pos] == '-')) ++pos;
        if (!need_digit()) return false;
        while (pos < n && is_digit(key[pos])) ++pos;
    }
    // Characters after the number, like the x in "12x", are judged last, so range and type errors
    // come first. out may already hold 12 when that check returns false.
    const std::string number = key.substr(0, pos);
    const char* first = number.data() + (negative ? 1 : 0);
    const char* last = number.data() + number.size();
    if (integral) {
        std::uint64_t magnitude = 0;
        auto r = std::from_chars(first, last, magnitude);
        bool fits = r.ec == std::errc() && r.ptr == last;
        if (fits && !negative) {
            if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                err = at_column(invalid_value("integer `" + std::to_string(magnitude) + "`", "i64"), pos);
                return false;
            }
            out = static_cast<std::int64_t>(magnitude);
        } else if (fits && negative && magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
            // Subtracting as unsigned wraps without signed overflow, which lets a magnitude of
            // 2^63 become the smallest int64.
            out = static_cast<std::int64_t>(0 - magnitude);
        } else {
            integral = false;  // -0, and integers too wide for 64 bits, are floating-point numbers
        }
    }
    if (!integral) {
        // No key that gets here succeeds; the double is parsed only to word the error.
        double x = 0;
        // from_chars, unlike strtod, reads the decimal point whatever the process's locale.
        auto r = std::from_chars(number.data(), number.data() + number.size(), x);
        if (r.ec == std::errc::result_out_of_range) {
            if (beyond_double(number)) {
                err = at_column("number out of range", pos);
                return false;
            }
            x = negative ? -0.0 : 0.0;  // too close to zero: it reads as zero, as a JSON number does
        }
        err = at_column("invalid type: floating point `" + float_text(x) + "`, expected i64", pos);
        return false;
    }
    if (pos != n) {
        err = not_a_number;
        return false;
    }
    return true;
}

bool valid_path(const std::filesystem::path& path) { return base::valid_utf8(path.native()); }

void emit_string(std::string_view text, std::string& out) {
    // Plain ASCII is already valid UTF-8, so the full check runs only when a higher byte turns up.
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    // Text that is not UTF-8 takes the tree writer's path, so both give the same U+FFFD replacements.
    if (!ascii && !base::valid_utf8(text)) {
        emit_json(Json(std::string(text)), out);
        return;
    }
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up stay as they are; only quotes, backslashes and control characters end
        // a run.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
    // Copies what follows the last escape, which is the whole text when nothing needed one.
    out.append(text.substr(run));
    out += '"';
}

void emit_double(double value, std::string& out) { emit_json(Json(value), out); }

void emit_json(const Json& value, std::string& out) {
    // An indent of -1 keeps the text on one line, false leaves non-ASCII characters unescaped, and
    // replace substitutes U+FFFD where the default handler would throw.
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tolvix::records::detail

namespace tolvix::records {

namespace {

bool only_blanks(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

template <class V, class C>
Result<V> read_text(std::string_view text, const C& codec) {
    // Tested before parsing so that empty or blank text gets this fixed message; other syntax
    // errors keep the parser's own.
    if (only_blanks(text)) return fail("EOF while parsing a value");
    auto value = parse_json(text);
    if (!value) return fail(value.error());
    return read_with(codec, *value);
}

}  // namespace

Result<std::uint16_t> read_u16(const Json& value) { return read_with(u16, value); }
Result<std::uint32_t> read_u32(const Json& value) { return read_with(u32, value); }
Result<std::uint16_t> read_u16(std::string_view text) { return read_text<std::uint16_t>(text, u16); }
Result<std::uint32_t> read_u32(std::string_view text) { return read_text<std::uint32_t>(text, u32); }

}  // namespace tolvix::records
