// The codecs of the type words (str, i64, usize, path_string, array_of, rec<T>…): how one value of a field is
// read from JSON, built into a tree and written as text.
#pragma once
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "records/codecs/engine.h"
#include "records/texts.h"

namespace tolvix::records {

// The codecs in this header share one shape: value_type, expected() for error texts, read from a
// tree, write into a tree, and emit straight to text. The last three return false with err set on
// failure. Container codecs call these members on their element codecs, so a new codec needs all
// of them to be usable inside an array, pair or map.
struct StringCodec {
    using value_type = std::string;
    constexpr std::string_view expected() const { return "a string"; }
    bool read(const Json& j, std::string& out, std::string& err) const {
        if (const auto* s = j.get_ptr<const Json::string_t*>()) {
            out = *s;
            return true;
        }
        err = invalid_type(j, expected());
        return false;
    }
    // J is the tree type being built, so one body serves both Json and OrderedJson. The error
    // parameter stays unnamed where writing cannot fail, and is kept so that callers can treat the
    // codecs alike.
    template <class J>
    bool write(const std::string& v, J& out, std::string&) const {
        out = v;
        return true;
    }
    bool emit(const std::string& v, std::string& out, std::string&) const {
        detail::emit_string(v, out);
        return true;
    }
};

// Accepts JSON true and false and nothing else: 0, 1, "true" and null are refused as the wrong
// type.
struct BoolCodec {
    using value_type = bool;
    constexpr std::string_view expected() const { return "a boolean"; }
    bool read(const Json& j, bool& out, std::string& err) const {
        if (const auto* b = j.get_ptr<const Json::boolean_t*>()) {
            out = *b;
            return true;
        }
        err = invalid_type(j, expected());
        return false;
    }
    template <class J>
    bool write(bool v, J& out, std::string&) const {
        out = v;
        return true;
    }
    bool emit(bool v, std::string& out, std::string&) const {
        out += v ? "true" : "false";
        return true;
    }
};

// The expected text ("i64", "usize", ...) belongs to the codec, not to the member type: u64 and usize are one
// C++ type here.
template <class V>
struct IntCodec {
    using value_type = V;
    // The view does not own its text, so it has to point at something that outlives the codec; the
    // constants below use string literals.
    std::string_view name;
    constexpr std::string_view expected() const { return name; }
    bool read(const Json& j, V& out, std::string& err) const {
        // A number is judged by its value: trees built in code hold positive numbers as signed integers.
        switch (j.type()) {
            case Json::value_t::number_unsigned:
                return from_unsigned(*j.get_ptr<const Json::number_unsigned_t*>(), out, err);
            case Json::value_t::number_integer: {
                auto i = *j.get_ptr<const Json::number_integer_t*>();
                if (i >= 0) return from_unsigned(static_cast<std::uint64_t>(i), out, err);
                // For an unsigned V this block vanishes, and a negative number falls through to
                // the error. For a signed V the lower bound is checked before the cast, so the
                // cast cannot change the value.
                if constexpr (std::is_signed_v<V>) {
                    if (i >= static_cast<std::int64_t>(std::numeric_limits<V>::min())) {
                        out = static_cast<V>(i);
                        return true;
                    }
                }
                err = invalid_value("integer `" + std::to_string(i) + "`", name);
                return false;
            }
            // Floating-point numbers land here as well: 3.0 is refused as the wrong type and is
            // not converted, even though it is whole.
            default:
                err = invalid_type(j, name);
                return false;
        }
    }
    // The comparison is made in 64 unsigned bits, before narrowing. With u16, 65535 passes and
    // 70000 is refused instead of wrapping to 4464. With i64, 9223372036854775807 is the last
    // value that passes.
    bool from_unsigned(std::uint64_t u, V& out, std::string& err) const {
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<V>::max())) {
            out = static_cast<V>(u);
            return true;
        }
        err = invalid_value("integer `" + std::to_string(u) + "`", name);
        return false;
    }
    template <class J>
    bool write(V v, J& out, std::string&) const {
        out = v;
        return true;
    }
    bool emit(V v, std::string& out, std::string&) const {
        // The longest 64-bit values, -9223372036854775808 and 18446744073709551615, take 20
        // characters, so to_chars cannot run out of room and its error code needs no test. It
        // writes no terminator, so the append goes by r.ptr.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, r.ptr);
        return true;
    }
};

// A duration in milliseconds: 128 bits wide in the record, at most 64 bits in JSON.
struct U128Codec {
    using value_type = u128_t;
    constexpr std::string_view expected() const { return "u128"; }
    bool read(const Json& j, u128_t& out, std::string& err) const {
        std::uint64_t v = 0;
        // The 64-bit codec is borrowed under the name "u128", so errors name the record's type
        // although the limit on reading is 64 bits.
        if (!IntCodec<std::uint64_t>{"u128"}.read(j, v, err)) return false;
        out = v;
        return true;
    }
    template <class J>
    bool write(u128_t v, J& out, std::string& err) const {
        // Without this check the cast below would drop the upper half, and 2^64 would be written
        // as 0.
        if (v > std::numeric_limits<std::uint64_t>::max()) {
            err = "number out of range";
            return false;
        }
        out = static_cast<std::uint64_t>(v);
        return true;
    }
    bool emit(u128_t v, std::string& out, std::string& err) const {
        // The same limit as in write, so a record that cannot become a tree cannot become text
        // either. It is tested before anything is appended.
        if (v > std::numeric_limits<std::uint64_t>::max()) {
            err = "number out of range";
            return false;
        }
        return IntCodec<std::uint64_t>{"u128"}.emit(static_cast<std::uint64_t>(v), out, err);
    }
};

struct F64Codec {
    using value_type = double;
    constexpr std::string_view expected() const { return "f64"; }
    // Integers are accepted as well, so 3 and 3.0 read alike. The cast rounds once an integer has
    // more than 53 significant bits: 9007199254740993 becomes 9007199254740992.
    bool read(const Json& j, double& out, std::string& err) const {
        switch (j.type()) {
            case Json::value_t::number_float: out = *j.get_ptr<const Json::number_float_t*>(); return true;
            case Json::value_t::number_unsigned:
                out = static_cast<double>(*j.get_ptr<const Json::number_unsigned_t*>());
                return true;
            case Json::value_t::number_integer:
                out = static_cast<double>(*j.get_ptr<const Json::number_integer_t*>());
                return true;
            default: err = invalid_type(j, expected()); return false;
        }
    }
    template <class J>
    bool write(double v, J& out, std::string&) const {
        // JSON has no infinity and no NaN, so null takes their place. read refuses null, so such a
        // value goes out but does not come back in.
        if (std::isfinite(v))
            out = v;
        else
            out = nullptr;
        return true;
    }
    bool emit(double v, std::string& out, std::string&) const {
        if (std::isfinite(v))
            detail::emit_double(v, out);
        else
            out += "null";
        return true;
    }
};

struct AnyCodec {
    using value_type = Json;
    constexpr std::string_view expected() const { return "any valid JSON value"; }
    bool read(const Json& j, Json& out, std::string&) const {
        // The value is copied whole, null included, and this read has no failing case.
        out = j;
        return true;
    }
    template <class J>
    bool write(const Json& v, J& out, std::string&) const {
        out = J(v);
        return true;
    }
    bool emit(const Json& v, std::string& out, std::string&) const {
        detail::emit_json(v, out);
        return true;
    }
};

// One Unicode scalar value, written as its one-character string.
struct CharCodec {
    using value_type = char32_t;
    constexpr std::string_view expected() const { return "a character"; }
    bool read(const Json& j, char32_t& out, std::string& err) const { return detail::read_char(j, out, err); }
    template <class J>
    bool write(char32_t v, J& out, std::string&) const {
        out = detail::char_text(v);
        return true;
    }
    bool emit(char32_t v, std::string& out, std::string&) const {
        // The character is encoded as UTF-8 first and then quoted and escaped like other strings,
        // so a double quote comes out with its backslash.
        detail::emit_string(detail::char_text(v), out);
        return true;
    }
};

struct PathCodec {
    using value_type = std::filesystem::path;
    constexpr std::string_view expected() const { return "path string"; }
    bool read(const Json& j, std::filesystem::path& out, std::string& err) const {
        if (const auto* s = j.get_ptr<const Json::string_t*>()) {
            // The string becomes the path as it stands; whether it exists or is absolute is not
            // looked at.
            out = *s;
            return true;
        }
        err = invalid_type(j, expected());
        return false;
    }
    template <class J>
    bool write(const std::filesystem::path& v, J& out, std::string& err) const {
        // File names on POSIX systems can hold bytes that are not UTF-8. Failing here stops the
        // text writer from putting U+FFFD in their place, which would name a different file.
        if (!detail::valid_path(v)) {
            err = "path contains invalid UTF-8 characters";
            return false;
        }
        out = v.native();
        return true;
    }
    bool emit(const std::filesystem::path& v, std::string& out, std::string& err) const {
        // Checked before anything is appended, so out is unchanged when this fails.
        if (!detail::valid_path(v)) {
            err = "path contains invalid UTF-8 characters";
            return false;
        }
        detail::emit_string(v.native(), out);
        return true;
    }
};

// Reads, writes and emits a vector by handing each element to elem. read needs emplace_back to
// return a real reference to the element, so array_of(boolean) cannot be read: std::vector<bool>
// returns a proxy.
template <class C>
struct ArrayCodec {
    using value_type = std::vector<typename C::value_type>;
    C elem;
    constexpr std::string_view expected() const { return "a sequence"; }
    bool read(const Json& j, value_type& out, std::string& err) const {
        const auto* a = j.get_ptr<const Json::array_t*>();
        if (!a) {
            err = invalid_type(j, expected());
            return false;
        }
        // The array replaces what out held before; it is not added to it.
        out.clear();
        out.reserve(a->size());
        // Each element is created empty and then filled in place. On failure out keeps the
        // elements read so far and the one that failed, so it must not be used after a false
        // result.
        for (const auto& e : *a)
            if (!elem.read(e, out.emplace_back(), err)) return false;
        return true;
    }
    template <class J>
    bool write(const value_type& v, J& out, std::string& err) const {
        // The elements are gathered apart and moved into out at the end, so a failing element
        // leaves out as it was.
        typename J::array_t items;
        items.reserve(v.size());
        for (const auto& x : v)
            if (!elem.write(x, items.emplace_back(), err)) return false;
        out = J(std::move(items));
        return true;
    }
    // Text is appended while going along, so a failing element leaves an opened, unfinished array
    // in out. The caller has to discard that text when this returns false.
    bool emit(const value_type& v, std::string& out, std::string& err) const {
        out += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            if (!elem.emit(v[i], out, err)) return false;
        }
        out += ']';
        return true;
    }
};

// A pair is a JSON array of exactly two elements, each with its own codec.
template <class A, class B>
struct PairCodec {
    using value_type = std::pair<typename A::value_type, typename B::value_type>;
    A first;
    B second;
    constexpr std::string_view expected() const { return "a tuple of size 2"; }
    bool read(const Json& j, value_type& out, std::string& err) const {
        const auto* a = j.get_ptr<const Json::array_t*>();
        if (!a) {
            err = invalid_type(j, expected());
            return false;
        }
        // The checks follow the order of the elements, and the first problem is the one reported.
        // For pair_of(i64, str), [] fails with length 0, ["x"] fails on its first element before
        // the missing second is noticed, [1] fails with length 1, and [1,"a",2] fails with length
        // 3 only after both elements were read.
        if (a->empty()) {
            err = invalid_length(0, expected());
            return false;
        }
        if (!first.read((*a)[0], out.first, err)) return false;
        if (a->size() == 1) {
            err = invalid_length(1, expected());
            return false;
        }
        if (!second.read((*a)[1], out.second, err)) return false;
        if (a->size() > 2) {
            err = invalid_length(a->size(), "fewer elements in array");
            return false;
        }
        return true;
    }
    template <class J>
    bool write(const value_type& v, J& out, std::string& err) const {
        // Both slots exist from the start, so each codec writes straight into its own place.
        typename J::array_t items(2);
        if (!first.write(v.first, items[0], err) || !second.write(v.second, items[1], err)) return false;
        out = J(std::move(items));
        return true;
    }
    bool emit(const value_type& v, std::string& out, std::string& err) const {
        out += '[';
        if (!first.emit(v.first, out, err)) return false;
        out += ',';
        if (!second.emit(v.second, out, err)) return false;
        out += ']';
        return true;
    }
};

// Object of string to T.
template <class C>
struct MapCodec {
    using value_type = std::map<std::string, typename C::value_type>;
    C elem;
    constexpr std::string_view expected() const { return "a map"; }
    bool read(const Json& j, value_type& out, std::string& err) const {
        const auto* o = j.get_ptr<const Json::object_t*>();
        if (!o) {
            err = invalid_type(j, expected());
            return false;
        }
        out.clear();
        // out[k] creates the entry and read fills it, so after a failure the map holds a half-read
        // entry and must not be used.
        for (const auto& [k, v] : *o)
            if (!elem.read(v, out[k], err)) return false;
        return true;
    }
    template <class J>
    bool write(const value_type& v, J& out, std::string& err) const {
        J obj(J::value_t::object);
        auto& entries = obj.template get_ref<typename J::object_t&>();
        // std::map iterates in byte order of its keys, so an ordered tree receives them sorted
        // too.
        for (const auto& [k, x] : v) {
            J item;
            if (!elem.write(x, item, err)) return false;
            detail::put_new(entries, k, std::move(item));
        }
        out = std::move(obj);
        return true;
    }
    bool emit(const value_type& v, std::string& out, std::string& err) const {
        out += '{';
        bool first_entry = true;
        // No sorting step is needed here, unlike in IntMapCodec, because the map already holds its
        // keys as sorted strings. A failing entry leaves unfinished text behind, as with arrays.
        for (const auto& [k, x] : v) {
            if (!first_entry) out += ',';
            first_entry = false;
            detail::emit_string(k, out);
            out += ':';
            if (!elem.emit(x, out, err)) return false;
        }
        out += '}';
        return true;
    }
};

// Object of signed 64-bit integer to T: keys are the integers' decimal text.
template <class C>
struct IntMapCodec {
    using value_type = std::map<std::int64_t, typename C::value_type>;
    C elem;
    constexpr std::string_view expected() const { return "a map"; }
    bool read(const Json& j, value_type& out, std::string& err) const {
        const auto* o = j.get_ptr<const Json::object_t*>();
        if (!o) {
            err = invalid_type(j, expected());
            return false;
        }
        out.clear();
        for (const auto& [k, v] : *o) {
            std::int64_t code = 0;
            // Each integer has a single accepted spelling, since "01", "+1" and "-0" are refused,
            // so two different keys cannot land on the same entry.
            if (!detail::read_int_key(k, code, err)) return false;
            if (!elem.read(v, out[code], err)) return false;
        }
        return true;
    }
    template <class J>
    bool write(const value_type& v, J& out, std::string& err) const {
        J obj(J::value_t::object);
        auto& entries = obj.template get_ref<typename J::object_t&>();
        if constexpr (std::is_same_v<J, OrderedJson>) {
            // An ordered tree keeps the order it is given, and the keys sort as strings: 10 before 2.
            std::vector<std::pair<std::string, const typename C::value_type*>> keyed;
            // The list holds pointers to the map's values to avoid copying them; they stay valid
            // because v does not change while the list is in use.
            keyed.reserve(v.size());
            for (const auto& [k, x] : v) keyed.emplace_back(std::to_string(k), &x);
            std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto& [k, x] : keyed) {
                J item;
                if (!elem.write(*x, item, err)) return false;
                detail::put_new(entries, k, std::move(item));
            }
        } else {
            // Only the ordered tree needs the sorting above; here the entries go in by rising
            // number.
            for (const auto& [k, x] : v) {
                J item;
                if (!elem.write(x, item, err)) return false;
                entries.emplace(std::to_string(k), std::move(item));
            }
        }
        out = std::move(obj);
        return true;
    }
    bool emit(const value_type& v, std::string& out, std::string& err) const {
        // The text sorts the keys as strings: 10 comes before 2.
        std::vector<std::pair<std::string, const typename C::value_type*>> entries;
        entries.reserve(v.size());
        for (const auto& [k, x] : v) entries.emplace_back(std::to_string(k), &x);
        // The map itself runs in numeric order, so the keys are sorted again as text: -1, 2, 10
        // come out as "-1", "10", "2". This is the order write gives an ordered tree, so both
        // outputs match.
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        out += '{';
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i) out += ',';
            detail::emit_string(entries[i].first, out);
            out += ':';
            if (!elem.emit(*entries[i].second, out, err)) return false;
        }
        out += '}';
        return true;
    }
};

// A described record, tagged enum or plain enum inside another.
template <class T>
struct NestedCodec {
    using value_type = T;
    // Nothing is stored here: each member goes to describe<T>, so nested records follow the same
    // rules as top-level ones. The specialization for T has to be declared before these members
    // are instantiated.
    constexpr std::string_view expected() const { return describe<T>.expected(); }
    bool read(const Json& j, T& out, std::string& err) const { return describe<T>.read(j, out, err); }
    template <class J>
    bool write(const T& v, J& out, std::string& err) const {
        return describe<T>.write(v, out, err);
    }
    bool emit(const T& v, std::string& out, std::string& err) const { return describe<T>.emit(v, out, err); }
};

inline constexpr StringCodec str{};
inline constexpr BoolCodec boolean{};
inline constexpr IntCodec<std::int64_t> i64{"i64"};
inline constexpr IntCodec<std::uint64_t> u64{"u64"};
// Reads and writes exactly as u64 does; only the name in error texts differs.
inline constexpr IntCodec<std::uint64_t> usize{"usize"};
inline constexpr IntCodec<std::uint32_t> u32{"u32"};
inline constexpr IntCodec<std::uint16_t> u16{"u16"};
inline constexpr U128Codec u128{};
inline constexpr F64Codec f64{};
inline constexpr AnyCodec any{};
inline constexpr CharCodec character{};
inline constexpr PathCodec path_string{};
// One constant for each described type, so rec<Proxy> is used as a value just like str, whereas
// the words below are functions because they take other codecs.
template <class T>
inline constexpr NestedCodec<T> rec{};

// Codecs nest by value at compile time: array_of(pair_of(i64, str)) is an ArrayCodec holding a
// PairCodec that holds both element codecs. No references are kept, so temporaries can be passed
// in.
template <class C>
constexpr ArrayCodec<C> array_of(C elem) {
    return {elem};
}
template <class A, class B>
constexpr PairCodec<A, B> pair_of(A first, B second) {
    return {first, second};
}
template <class C>
constexpr MapCodec<C> map_of(C elem) {
    return {elem};
}
template <class C>
constexpr IntMapCodec<C> int_map_of(C elem) {
    return {elem};
}

// An unsigned integer where a reader of JSON text expects one, with the texts of the record readers.
Result<std::uint16_t> read_u16(const Json& value);
// Accepts 0 to 4294967295. A float such as 5.0 is refused as the wrong type, and a negative or
// larger integer as an invalid value.
Result<std::uint32_t> read_u32(const Json& value);
// The same from the text of one JSON value; "EOF while parsing a value" when the text ends first.
Result<std::uint16_t> read_u16(std::string_view text);
Result<std::uint32_t> read_u32(std::string_view text);

}  // namespace tolvix::records
