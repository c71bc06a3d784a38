// The engine of the front-end records: record and enum descriptions, the presence words of their fields, and
// the one reader and the one writer that every description drives. A record is described once, as
//
//     template <> inline constexpr auto describe<Window> = record<Window>("struct Window",
//         field<&Window::offset>("offset", usize, required),
//         field<&Window::limit>("limit", usize, required));
//
// with the codecs of the type words (records/codecs/type_words.h), and read with read<Window>(json), written
// with write<Window>(value). The name in the description is the text that errors show, so records that share
// "struct A" stay distinct types.
//
// Key order: a record's object lists its keys in ascending byte order, except a record described with
// record_as_declared, whose keys come out in declaration order. Json (a sorted tree) cannot keep that order;
// OrderedJson, the tree the page's answers travel in, and the direct text writer keep each record's own.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/result.h"
#include "records/texts.h"

namespace tolvix::records {

// Specialised once per record, tagged enum and plain enum.
template <class T>
inline constexpr int describe = 0;

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class M>
struct member_traits;
template <class C, class M>
struct member_traits<M C::*> {
    using owner = C;
    using type = M;
};

bool read_char(const Json& j, char32_t& out, std::string& err);
std::string char_text(char32_t c);
bool read_int_key(const std::string& key, std::int64_t& out, std::string& err);
bool valid_path(const std::filesystem::path& path);
// Appends `text` as a JSON string, as to_text would write it.
void emit_string(std::string_view text, std::string& out);
void emit_double(double value, std::string& out);
void emit_json(const Json& value, std::string& out);

template <class J>
typename J::object_t& object_of(J& j) {
    if (!j.is_object()) j = J(J::value_t::object);
    return j.template get_ref<typename J::object_t&>();
}

// Puts a key that the object does not hold yet: an ordered tree appends it without searching for it.
template <class Obj, class V>
void put_new(Obj& obj, std::string_view key, V&& value) {
    if constexpr (std::is_same_v<Obj, OrderedJson::object_t>)
        static_cast<typename Obj::Container&>(obj).emplace_back(std::string(key), std::forward<V>(value));
    else
        obj.emplace(std::string(key), std::forward<V>(value));
}

}  // namespace detail

// ---- Presence words ----

struct Required {
    static constexpr bool none_allowed = false, fails_absent = true, fails_short = true, omit_none = false;
};
struct Optional {
    static constexpr bool none_allowed = true, fails_absent = false, fails_short = true, omit_none = false;
};
// The field keeps the value the record's default constructor gives it.
struct Defaulted {
    static constexpr bool none_allowed = false, fails_absent = false, fails_short = false, omit_none = false;
};
struct DefaultNone {
    static constexpr bool none_allowed = true, fails_absent = false, fails_short = false, omit_none = false;
};
// Like default_none, but the writer leaves the key out instead of writing null.
struct DefaultNoneOmitted {
    static constexpr bool none_allowed = true, fails_absent = false, fails_short = false, omit_none = true;
};
inline constexpr Required required{};
inline constexpr Optional optional{};
inline constexpr Defaulted defaulted{};
inline constexpr DefaultNone default_none{};
inline constexpr DefaultNoneOmitted default_none_omitted{};

template <auto Member, class Codec, class Presence>
struct FieldSpec {
    using owner = typename detail::member_traits<decltype(Member)>::owner;
    using member = typename detail::member_traits<decltype(Member)>::type;
    static_assert(Presence::none_allowed ? std::is_same_v<member, std::optional<typename Codec::value_type>>
                                         : std::is_same_v<member, typename Codec::value_type>,
                  "the member type must match the codec, wrapped in std::optional when the field may be none");

    static constexpr bool fails_short = Presence::fails_short;
    static constexpr auto member_ptr = Member;
    std::string_view key;
    Codec codec;

    bool read_value(owner& out, const Json& j, std::string& err) const {
        if constexpr (Presence::none_allowed) {
            auto& slot = out.*Member;
            if (j.is_null()) {
                slot.reset();
                return true;
            }
            return codec.read(j, slot.emplace(), err);
        } else {
            return codec.read(j, out.*Member, err);
        }
    }
    bool absent(owner& out, std::string& err) const {
        if constexpr (Presence::fails_absent) {
            err = missing_field(key);
            return false;
        } else {
            if constexpr (Presence::none_allowed) (out.*Member).reset();
            return true;
        }
    }
    // Appends `,"key":value` (no comma before the first); a none left out writes nothing.
    bool emit(const owner& in, bool& first, std::string& out, std::string& err) const {
        if constexpr (Presence::none_allowed) {
            const auto& slot = in.*Member;
            if (!slot) {
                if constexpr (Presence::omit_none) {
                    return true;
                } else {
                    emit_key(first, out);
                    out += "null";
                    return true;
                }
            }
            emit_key(first, out);
            return codec.emit(*slot, out, err);
        } else {
            emit_key(first, out);
            return codec.emit(in.*Member, out, err);
        }
    }
    void emit_key(bool& first, std::string& out) const {
        if (!first) out += ',';
        first = false;
        detail::emit_string(key, out);
        out += ':';
    }
    template <class J>
    bool write(const owner& in, typename J::object_t& obj, std::string& err) const {
        J value;
        if constexpr (Presence::none_allowed) {
            const auto& slot = in.*Member;
            if (!slot) {
                if constexpr (!Presence::omit_none) detail::put_new(obj, key, J());
                return true;
            }
            if (!codec.write(*slot, value, err)) return false;
        } else {
            if (!codec.write(in.*Member, value, err)) return false;
        }
        detail::put_new(obj, key, std::move(value));
        return true;
    }
};

template <auto Member, class Codec, class Presence>
constexpr FieldSpec<Member, Codec, Presence> field(std::string_view key, Codec codec, Presence) {
    return {key, codec};
}

// ---- Records ----

enum class KeyOrder : std::uint8_t { sorted, declared };

template <class T, class... Fs>
struct Record {
    using type = T;
    static constexpr std::size_t N = sizeof...(Fs);
    std::string_view name;
    std::tuple<Fs...> fields;
    std::array<std::size_t, N> by_key{};           // field indices in ascending byte order of their keys
    std::array<std::string_view, N> sorted_keys{};  // the keys in that order
    KeyOrder order = KeyOrder::sorted;

    constexpr Record(std::string_view record_name, Fs... fs) : name(record_name), fields(fs...) {
        std::array<std::string_view, N> keys{};
        std::apply([&](const auto&... f) {
            [[maybe_unused]] std::size_t i = 0;
            ((keys[i++] = f.key), ...);
        }, fields);
        for (std::size_t i = 0; i < N; ++i) by_key[i] = i;
        std::sort(by_key.begin(), by_key.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        for (std::size_t i = 0; i < N; ++i) sorted_keys[i] = keys[by_key[i]];
    }

    constexpr std::string_view expected() const { return name; }

    bool read(const Json& j, T& out, std::string& err) const {
        if (const auto* o = j.get_ptr<const Json::object_t*>()) return read_object(*o, out, err);
        if (const auto* a = j.get_ptr<const Json::array_t*>()) return read_array(*a, 0, false, out, err);
        err = invalid_type(j, name);
        return false;
    }

    // Entries in ascending key order (a merge of the sorted entries with the sorted keys), then the absent
    // fields in declaration order: of two bad entries the one whose key sorts first is reported.
    bool read_object(const Json::object_t& obj, T& out, std::string& err) const {
        std::array<bool, N> seen{};
        auto it = obj.begin();
        std::size_t s = 0;
        while (it != obj.end() && s < N) {
            std::size_t idx = by_key[s];
            int c = std::string_view(it->first).compare(sorted_keys[s]);
            if (c < 0) {
                ++it;
            } else if (c > 0) {
                ++s;
            } else {
                if (!read_at(idx, out, it->second, err, std::index_sequence_for<Fs...>{})) return false;
                seen[idx] = true;
                ++it;
                ++s;
            }
        }
        return absent_fields(seen, out, err, std::index_sequence_for<Fs...>{});
    }

    // `first` skips the tag of an enum variant; variants word their length errors differently.
    bool read_array(const Json::array_t& a, std::size_t first, bool variant, T& out, std::string& err) const {
        std::size_t given = a.size() - first;
        if (!positional(a, first, given, out, err, std::index_sequence_for<Fs...>{})) return false;
        if (given > N) {
            err = variant ? invalid_length(given, std::to_string(N) + (N == 1 ? " element in sequence" : " elements in sequence"))
                          : invalid_length(a.size(), "fewer elements in array");
            return false;
        }
        return true;
    }

    template <class J>
    bool write(const T& v, J& out, std::string& err) const {
        J obj(J::value_t::object);
        if (!write_fields<J>(v, obj.template get_ref<typename J::object_t&>(), err)) return false;
        out = std::move(obj);
        return true;
    }

    template <class J>
    bool write_fields(const T& v, typename J::object_t& obj, std::string& err) const {
        if constexpr (std::is_same_v<J, OrderedJson>) {
            if (order == KeyOrder::sorted) {
                for (std::size_t s = 0; s < N; ++s)
                    if (!write_at<J>(by_key[s], v, obj, err, std::index_sequence_for<Fs...>{})) return false;
                return true;
            }
        }
        return std::apply([&](const auto&... f) { return (f.template write<J>(v, obj, err) && ...); }, fields);
    }

    bool emit(const T& v, std::string& out, std::string& err) const {
        out += '{';
        bool first = true;
        if (!emit_fields(v, std::string_view(), first, out, err)) return false;
        out += '}';
        return true;
    }
    // The fields in the record's key order, with an enum's tag put in its sorted place when `tag` is not empty.
    bool emit_fields(const T& v, std::string_view tag, bool& first, std::string& out, std::string& err) const {
        if (order == KeyOrder::declared) {
            for (std::size_t idx = 0; idx < N; ++idx)
                if (!emit_at(idx, v, first, out, err, std::index_sequence_for<Fs...>{})) return false;
            return true;
        }
        bool tag_done = tag.empty();
        for (std::size_t s = 0; s < N; ++s) {
            std::size_t idx = by_key[s];
            if (!tag_done && std::string_view("kind") < sorted_keys[s]) {
                emit_tag(tag, first, out);
                tag_done = true;
            }
            if (!emit_at(idx, v, first, out, err, std::index_sequence_for<Fs...>{})) return false;
        }
        if (!tag_done) emit_tag(tag, first, out);
        return true;
    }

    // The tag's place among the keys of a sorted record: how many keys sort before "kind".
    constexpr std::size_t tag_place() const {
        std::size_t s = 0;
        while (s < N && sorted_keys[s] < std::string_view("kind")) ++s;
        return s;
    }

private:
    template <class J, std::size_t... I>
    bool write_at(std::size_t idx, const T& v, typename J::object_t& obj, std::string& err,
                  std::index_sequence<I...>) const {
        bool ok = true;
        (void)((idx == I ? (ok = std::get<I>(fields).template write<J>(v, obj, err), true) : false) || ...);
        return ok;
    }
    static void emit_tag(std::string_view tag, bool& first, std::string& out) {
        if (!first) out += ',';
        first = false;
        out += "\"kind\":";
        detail::emit_string(tag, out);
    }
    template <std::size_t... I>
    bool emit_at(std::size_t idx, const T& v, bool& first, std::string& out, std::string& err,
                 std::index_sequence<I...>) const {
        bool ok = true;
        (void)((idx == I ? (ok = std::get<I>(fields).emit(v, first, out, err), true) : false) || ...);
        return ok;
    }
    template <std::size_t... I>
    bool read_at(std::size_t idx, T& out, const Json& j, std::string& err, std::index_sequence<I...>) const {
        bool ok = true;
        (void)((idx == I ? (ok = std::get<I>(fields).read_value(out, j, err), true) : false) || ...);
        return ok;
    }
    template <std::size_t... I>
    bool absent_fields(const std::array<bool, N>& seen, T& out, std::string& err, std::index_sequence<I...>) const {
        return ((seen[I] || std::get<I>(fields).absent(out, err)) && ...);
    }
    template <std::size_t I>
    bool one_positional(const Json::array_t& a, std::size_t first, std::size_t given, T& out, std::string& err) const {
        const auto& f = std::get<I>(fields);
        using P = std::remove_cvref_t<decltype(f)>;
        if (I < given) return f.read_value(out, a[first + I], err);
        if constexpr (P::fails_short) {
            err = invalid_length(I, with_elements(name, N));
            return false;
        }
        return f.absent(out, err);
    }
    template <std::size_t... I>
    bool positional([[maybe_unused]] const Json::array_t& a, [[maybe_unused]] std::size_t first,
                    [[maybe_unused]] std::size_t given, [[maybe_unused]] T& out, [[maybe_unused]] std::string& err,
                    std::index_sequence<I...>) const {
        return (one_positional<I>(a, first, given, out, err) && ...);
    }
};

template <class T, class... Fs>
constexpr Record<T, Fs...> record(std::string_view name, Fs... fs) {
    return Record<T, Fs...>(name, fs...);
}

// A record whose keys are written in declaration order.
template <class T, class... Fs>
constexpr Record<T, Fs...> record_as_declared(std::string_view name, Fs... fs) {
    Record<T, Fs...> r(name, fs...);
    r.order = KeyOrder::declared;
    return r;
}

// ---- Internally tagged enums (tag key `kind`), held as std::variant ----

template <class A, class... Fs>
struct Alt {
    std::string_view tag;
    Record<A, Fs...> rec;
};

// `name` is the variant's text in length errors: "struct variant Target::Ids".
template <class A, class... Fs>
constexpr Alt<A, Fs...> alt(std::string_view tag, std::string_view name, Fs... fs) {
    return {tag, Record<A, Fs...>(name, fs...)};
}

template <class V, class... As>
struct Tagged {
    static constexpr std::size_t K = sizeof...(As);
    std::string_view name;  // "internally tagged enum Target"
    std::tuple<As...> alts;
    std::array<std::string_view, K> tags{};

    constexpr Tagged(std::string_view enum_name, As... as) : name(enum_name), alts(as...) {
        std::size_t i = 0;
        ((tags[i++] = as.tag), ...);
    }

    constexpr std::string_view expected() const { return name; }

    bool read(const Json& j, V& out, std::string& err) const {
        if (const auto* o = j.get_ptr<const Json::object_t*>()) {
            auto kind = o->find("kind");
            if (kind == o->end()) {
                err = missing_field("kind");
                return false;
            }
            std::size_t idx = 0;
            if (!variant_index(kind->second, idx, err)) return false;
            return read_alt(idx, &*o, nullptr, out, err, std::index_sequence_for<As...>{});
        }
        if (const auto* a = j.get_ptr<const Json::array_t*>()) {
            if (a->empty()) {
                err = missing_field("kind");
                return false;
            }
            std::size_t idx = 0;
            if (!variant_index(a->front(), idx, err)) return false;
            return read_alt(idx, nullptr, a, out, err, std::index_sequence_for<As...>{});
        }
        err = invalid_type(j, name);
        return false;
    }

    template <class J>
    bool write(const V& v, J& out, std::string& err) const {
        return write_alt(v, out, err, std::index_sequence_for<As...>{});
    }

    bool emit(const V& v, std::string& out, std::string& err) const {
        bool ok = true;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (void)((v.index() == I ? (ok = emit_one<I>(v, out, err), true) : false) || ...);
        }(std::index_sequence_for<As...>{});
        return ok;
    }

private:
    bool variant_index(const Json& tag, std::size_t& idx, std::string& err) const {
        const auto* s = tag.get_ptr<const Json::string_t*>();
        if (!s) {
            err = invalid_type(tag, "variant identifier");
            return false;
        }
        for (idx = 0; idx < K; ++idx)
            if (tags[idx] == *s) return true;
        err = unknown_variant(*s, tags.data(), K);
        return false;
    }
    template <std::size_t... I>
    bool read_alt(std::size_t idx, const Json::object_t* o, const Json::array_t* a, V& out, std::string& err,
                  std::index_sequence<I...>) const {
        bool ok = true;
        (void)((idx == I ? (ok = read_one<I>(o, a, out, err), true) : false) || ...);
        return ok;
    }
    template <std::size_t I>
    bool read_one(const Json::object_t* o, const Json::array_t* a, V& out, std::string& err) const {
        const auto& alt = std::get<I>(alts);
        static_assert(std::is_same_v<std::variant_alternative_t<I, V>, typename decltype(alt.rec)::type>,
                      "alternatives are described in the order of the variant's types");
        auto& value = out.template emplace<I>();
        return o ? alt.rec.read_object(*o, value, err) : alt.rec.read_array(*a, 1, true, value, err);
    }
    template <std::size_t I>
    bool emit_one(const V& v, std::string& out, std::string& err) const {
        const auto& alt = std::get<I>(alts);
        out += '{';
        bool first = true;
        if (!alt.rec.emit_fields(std::get<I>(v), alt.tag, first, out, err)) return false;
        out += '}';
        return true;
    }
    template <class J, std::size_t... I>
    bool write_alt(const V& v, J& out, std::string& err, std::index_sequence<I...>) const {
        bool ok = true;
        (void)((v.index() == I ? (ok = write_one<I>(v, out, err), true) : false) || ...);
        return ok;
    }
    template <std::size_t I, class J>
    bool write_one(const V& v, J& out, std::string& err) const {
        const auto& alt = std::get<I>(alts);
        static_assert(std::is_same_v<std::variant_alternative_t<I, V>, typename decltype(alt.rec)::type>,
                      "alternatives are described in the order of the variant's types");
        J obj(J::value_t::object);
        auto& entries = obj.template get_ref<typename J::object_t&>();
        if constexpr (std::is_same_v<J, OrderedJson>) {
            // The tag takes its sorted place among the variant's keys.
            J fields(J::value_t::object);
            auto& written = fields.template get_ref<typename J::object_t&>();
            if (!alt.rec.template write_fields<J>(std::get<I>(v), written, err)) return false;
            const std::size_t before = alt.rec.tag_place();
            std::size_t s = 0;
            for (auto& [key, value] : written) {
                if (s++ == before) detail::put_new(entries, "kind", J(std::string(alt.tag)));
                detail::put_new(entries, key, std::move(value));
            }
            if (before >= written.size()) detail::put_new(entries, "kind", J(std::string(alt.tag)));
        } else {
            entries.emplace("kind", std::string(alt.tag));
            if (!alt.rec.template write_fields<J>(std::get<I>(v), entries, err)) return false;
        }
        out = std::move(obj);
        return true;
    }
};

template <class V, class... As>
constexpr Tagged<V, As...> tagged(std::string_view name, As... as) {
    static_assert(std::variant_size_v<V> == sizeof...(As), "one alternative per variant type, in order");
    return Tagged<V, As...>(name, as...);
}

// ---- Plain enums: a JSON string, or an object whose single key names the variant with a null value ----

template <class E, std::size_t K>
struct PlainEnum {
    std::array<std::string_view, K> names;
    std::array<E, K> values;

    constexpr std::string_view expected() const { return "string or map"; }

    bool read(const Json& j, E& out, std::string& err) const {
        if (const auto* s = j.get_ptr<const Json::string_t*>()) return by_name(*s, out, err);
        if (const auto* o = j.get_ptr<const Json::object_t*>()) {
            if (o->size() != 1) {
                err = "invalid value: map, expected map with a single key";
                return false;
            }
            const auto& [key, value] = *o->begin();
            if (!by_name(key, out, err)) return false;
            if (!value.is_null()) {
                err = invalid_type(value, "unit");
                return false;
            }
            return true;
        }
        err = invalid_type(j, expected());
        return false;
    }
    template <class J>
    bool write(E v, J& out, std::string& err) const {
        for (std::size_t i = 0; i < K; ++i)
            if (values[i] == v) {
                out = std::string(names[i]);
                return true;
            }
        err = "unknown enum value";
        return false;
    }
    bool emit(E v, std::string& out, std::string& err) const {
        for (std::size_t i = 0; i < K; ++i)
            if (values[i] == v) {
                detail::emit_string(names[i], out);
                return true;
            }
        err = "unknown enum value";
        return false;
    }

private:
    bool by_name(const std::string& s, E& out, std::string& err) const {
        for (std::size_t i = 0; i < K; ++i)
            if (names[i] == s) {
                out = values[i];
                return true;
            }
        err = unknown_variant(s, names.data(), K);
        return false;
    }
};

template <class E, std::size_t K>
constexpr PlainEnum<E, K> plain_enum(const std::pair<std::string_view, E> (&variants)[K]) {
    PlainEnum<E, K> p{};
    for (std::size_t i = 0; i < K; ++i) {
        p.names[i] = variants[i].first;
        p.values[i] = variants[i].second;
    }
    return p;
}

// ---- The reader and the writer ----

// The record read from a JSON value, or the reading error's text (never translated).
template <class T>
Result<T> read(const Json& j) {
    T out{};
    std::string err;
    if (!describe<T>.read(j, out, err)) return fail(std::move(err));
    return out;
}

// The same for a type word that is no record: read_with(array_of(rec<MergeFunction>), j).
template <class C>
Result<typename C::value_type> read_with(const C& codec, const Json& j) {
    typename C::value_type out{};
    std::string err;
    if (!codec.read(j, out, err)) return fail(std::move(err));
    return out;
}

// The record's JSON value, or the writer's error; nothing partial is ever returned. J = OrderedJson keeps each
// record's key order (sorted, or declared for record_as_declared).
template <class T, class J = Json>
Result<J> write(const T& value) {
    J out;
    std::string err;
    if (!describe<T>.write(value, out, err)) return fail(std::move(err));
    return out;
}

template <class C, class J = Json>
Result<J> write_with(const C& codec, const typename C::value_type& value) {
    J out;
    std::string err;
    if (!codec.write(value, out, err)) return fail(std::move(err));
    return out;
}

// The same into the tree J: write_as<OrderedJson>(array_of(rec<CheckItem>), items).
template <class J, class C>
Result<J> write_as(const C& codec, const typename C::value_type& value) {
    return write_with<C, J>(codec, value);
}

// The record's compact JSON text, straight from the description: the same text as
// to_text(write<T, OrderedJson>(value)), without building the tree. Nothing partial is returned on failure.
template <class T>
Result<std::string> write_text(const T& value) {
    std::string out, err;
    if (!describe<T>.emit(value, out, err)) return fail(std::move(err));
    return out;
}

template <class C>
Result<std::string> write_text_with(const C& codec, const typename C::value_type& value) {
    std::string out, err;
    if (!codec.emit(value, out, err)) return fail(std::move(err));
    return out;
}

}  // namespace tolvix::records
