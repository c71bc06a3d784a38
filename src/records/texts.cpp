/*
 * Builds the fixed texts that describe a JSON value that could not be read. The message functions
 * at the end join a fixed phrase, what was found and what was expected. The found part comes from
 * a switch on the value's type, which hands numbers with a fraction or exponent to the float
 * formatter and strings to the quoting function. Quoting walks the text one code point at a time
 * and asks ICU which characters would be invisible or would merge with their neighbours. Nothing
 * here keeps state between calls.
 */
#include "records/texts.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tolvix::records {

namespace {

// The plain space is let through first because ICU puts it in the same category as the no-break
// space, which is escaped. Combining marks such as U+0301 belong to no listed category and are
// caught by the grapheme-extend property.
bool escaped_as_code_point(UChar32 c) {
    if (c == ' ') return false;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return true;
        default:
            return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
    }
}

void append_hex(std::string& out, std::uint32_t c) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, c, 16);
    out += "\\u{";
    out.append(buf, r.ptr);
    out += '}';
}

}  // namespace

std::string found(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        // The parser stores non-negative integers as unsigned and negative ones as signed. Reading
        // each with its own type keeps values above the signed 64-bit maximum from turning
        // negative.
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + float_text(value.get<double>()) + "`";
        case Json::value_t::string:
            return "string " + debug_quoted(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
    }
    // Reached only if the type is none of the listed enumerators; it gives the function a result
    // on every path.
    return "null";
}

std::string float_text(double value) {
    // NaN and infinities have to leave first: to_chars writes them without digits or an exponent,
    // and the splitting below relies on both.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    // Without a precision argument, to_chars gives the shortest digits that read back as the same
    // double. They are then split into sign, digits and exponent: 1234.5 is written 1.2345e+03,
    // giving digits 12345 and exponent 3.
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    bool negative = !sci.empty() && sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    auto e_at = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_at))
        if (c != '.') digits += c;
    int exponent = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
    std::string out = negative ? "-" : "";
    // Zero keeps its sign, so negative zero gives "-0.0".
    if (digits == "0") return out + "0.0";
    if (exponent >= -5 && exponent <= 15) {
        if (exponent >= 0) {
            // The number of digits before the point. For 1234.5 it is 4, giving "1234" and "5";
            // for 1e15 it is 16, so the single digit is padded with fifteen zeros and ".0"
            // follows.
            auto whole = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() < whole) digits.append(whole - digits.size(), '0');
            out += digits.substr(0, whole);
            out += '.';
            out += digits.size() > whole ? digits.substr(whole) : "0";
        } else {
            out += "0.";
            // The exponent counts the zeros after the point plus one: 0.00012 has digits 12 and
            // exponent -4, so three zeros come first.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
        return out;
    }
    // Outside the plain range: 1e16 gives "1e+16" and 1.5e-7 gives "1.5e-7", the exponent having
    // no leading zeros.
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exponent));
    return out;
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        std::int32_t start = i;
        UChar32 c;
        // Advances `i` past one code point, or past an ill-formed sequence with `c` negative, so
        // the loop always moves on. `start` remembers where the original bytes begin.
        U8_NEXT(s, i, length, c);
        // Only trees built in code can hold bytes that are not UTF-8; show them as the page would.
        bool broken = c < 0;
        if (broken) c = 0xFFFD;
        switch (c) {
            case '\\': out += "\\\\"; continue;
            case '"': out += "\\\""; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (escaped_as_code_point(c))
            append_hex(out, static_cast<std::uint32_t>(c));
        else if (broken)
            out += "\xEF\xBF\xBD";
        else
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    out += '"';
    return out;
}

// The result depends on the count: none gives a fixed phrase, one is the bare name in backquotes,
// two are joined by "or", and three or more get the "one of" prefix with commas.
std::string variant_list(const std::string_view* names, std::size_t count) {
    std::string out;
    if (count == 0) return "no variants";
    if (count >= 3) out = "one of ";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += count == 2 ? " or " : ", ";
        out += '`';
        out += names[i];
        out += '`';
    }
    return out;
}

std::string variant_list(std::initializer_list<std::string_view> names) {
    // The list's array outlives this call, and the result owns its text, so passing the bare
    // pointer is enough.
    return variant_list(names.begin(), names.size());
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + found(value) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found_text, std::string_view expected) {
    return "invalid value: " + std::string(found_text) + ", expected " + std::string(expected);
}

// `expected` can come from with_elements, as in "invalid length 1, expected struct X with 2
// elements".
std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// With a count of 0 the message ends in "expected no variants".
std::string unknown_variant(std::string_view name, const std::string_view* names, std::size_t count) {
    return "unknown variant `" + std::string(name) + "`, expected " + variant_list(names, count);
}

std::string with_elements(std::string_view name, std::size_t count) {
    return std::string(name) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

}  // namespace tolvix::records
