// What every writer produces, the matching reader reads back to the same record, through the tree and through
// text. Samples are built from the descriptions themselves, every field filled and every variant visited.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <type_traits>

#include "record_list.h"

using namespace tolvix;
using namespace tolvix::records;

namespace {

// Matches the bare description type only. A const or reference type would land in the false case,
// so callers strip both with remove_cvref_t first.
template <class X>
struct is_record : std::false_type {};
template <class T, class... Fs>
struct is_record<Record<T, Fs...>> : std::true_type {};
template <class X>
struct is_tagged : std::false_type {};
template <class V, class... As>
struct is_tagged<Tagged<V, As...>> : std::true_type {};

// Declared early because the two recurse into each other: fill falls back to fill_value for nested
// described types, and fill_value reaches fill again through fill_record.
template <class T>
void fill_value(T& out, std::size_t variant);

// Leaf codecs are matched by exact type, then the rest by shape, and the order matters. Maps also
// have elem and a value_type, so the sequence test must exclude key_type, or a map would reach
// resize and not compile.
template <class C>
void fill(const C& codec, typename C::value_type& v, std::size_t variant) {
    if constexpr (std::is_same_v<C, StringCodec>) {
        // Mixes characters that JSON must escape with two-byte and four-byte UTF-8.
        v = "Zoé\t\"\u00a0\\ 😀";
    } else if constexpr (std::is_same_v<C, BoolCodec>) {
        v = true;
    } else if constexpr (std::is_same_v<C, U128Codec>) {
        v = std::numeric_limits<std::uint64_t>::max();
    } else if constexpr (std::is_same_v<C, F64Codec>) {
        v = -1.25e-7;
    } else if constexpr (std::is_same_v<C, AnyCodec>) {
        v = Json::parse(R"({"b": [1, -2, 2.5, null, "x"], "a": {}})");
    } else if constexpr (std::is_same_v<C, CharCodec>) {
        v = U'é';
    } else if constexpr (std::is_same_v<C, PathCodec>) {
        v = "dossier/liste é.csv";
    } else if constexpr (requires { codec.elem; typename C::value_type::value_type; } &&
                         !requires { typename C::value_type::key_type; }) {
        v.resize(2);
        for (auto& e : v) fill(codec.elem, e, variant);
    } else if constexpr (requires { codec.first; codec.second; }) {
        fill(codec.first, v.first, variant);
        fill(codec.second, v.second, variant);
    } else if constexpr (requires { typename C::value_type::key_type; }) {
        if constexpr (std::is_same_v<typename C::value_type::key_type, std::string>) {
            fill(codec.elem, v["clé"], variant);
            fill(codec.elem, v["A"], variant);
        } else {
            fill(codec.elem, v[-3], variant);
            fill(codec.elem, v[10], variant);
        }
    } else if constexpr (requires { codec.name; }) {  // integers: the extreme of each range
        using V = typename C::value_type;
        // The signed minimum has a magnitude one above the maximum (-2147483648 against 2147483647
        // in 32 bits), so a reader that parses the digits before negating would overflow.
        v = std::is_signed_v<V> ? std::numeric_limits<V>::min() : std::numeric_limits<V>::max();
    } else {
        fill_value(v, variant);
    }
}

// Recursion has no depth limit: a record that contains itself through a vector or an optional
// would never finish filling.
template <class R, class T>
void fill_record(const R& desc, T& out, std::size_t variant) {
    std::apply([&](const auto&... f) {
        // A record without fields expands the fold below to nothing, which leaves this lambda
        // unused.
        [[maybe_unused]] auto one = [&](const auto& fld) {
            // The reference writes straight into the record. An optional member is engaged first,
            // then its content is filled with the same codec.
            auto& m = out.*(std::remove_cvref_t<decltype(fld)>::member_ptr);
            if constexpr (requires { m.emplace(); m.has_value(); })
                fill(fld.codec, m.emplace(), variant);
            else
                fill(fld.codec, m, variant);
        };
        (one(f), ...);
    }, desc.fields);
}

template <class T>
void fill_value(T& out, std::size_t variant) {
    const auto& d = describe<T>;
    using D = std::remove_cvref_t<decltype(d)>;
    if constexpr (is_record<D>::value) {
        fill_record(d, out, variant);
    } else if constexpr (is_tagged<D>::value) {
        // The outer variant number is passed down unchanged, so it is clamped: variant 3 in a
        // nested type with two alternatives selects index 1. Plain records run with variant 0
        // only, so a tagged type inside one shows just its first alternative there.
        std::size_t k = std::min(variant, D::K - 1);
        // Turns the runtime k into a compile-time index. With k = 1, I = 0 yields false, I = 1
        // emplaces and fills, and the || skips the rest. Descriptions and variant alternatives
        // must be in the same order.
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (void)((k == I ? (fill_record(std::get<I>(d.alts).rec, out.template emplace<I>(), variant), true)
                           : false) ||
                   ...);
        }(std::make_index_sequence<D::K>{});
    } else {
        // The variant is ignored here: the last listed value is taken, and T{} is covered by the
        // defaults pass.
        out = d.values.back();
    }
}

template <class T>
std::size_t variants_of() {
    using D = std::remove_cvref_t<decltype(describe<T>)>;
    if constexpr (is_tagged<D>::value) return D::K;
    return 1;
}

// A failed ASSERT returns from this function only, so the remaining variants and records still
// run. It also guards each dereference that follows.
template <class T>
void expect_round_trip(const T& value, const std::string& what) {
    auto tree = write(value);
    ASSERT_TRUE(tree) << what << ": " << tree.error();
    // The direct text writer and the ordered tree's text form agree byte for byte.
    auto direct = write_text(value);
    ASSERT_TRUE(direct) << what << ": " << direct.error();
    auto ordered = write<T, OrderedJson>(value);
    ASSERT_TRUE(ordered) << what << ": " << ordered.error();
    EXPECT_EQ(*direct, to_text(*ordered)) << what;
    auto back = read<T>(*tree);
    ASSERT_TRUE(back) << what << ": " << back.error() << " reading " << to_text(*tree);
    EXPECT_TRUE(*back == value) << what << ": " << to_text(*tree);
    // The tree holds numbers and strings in native form, so lost digits or bad escapes show only
    // after a pass through text.
    auto reparsed = parse_json(to_text(*tree));
    ASSERT_TRUE(reparsed) << what;
    auto again = read<T>(*reparsed);
    ASSERT_TRUE(again) << what << ": " << again.error();
    EXPECT_TRUE(*again == value) << what << " through text: " << to_text(*tree);
}

template <class T>
void round_trips(const char* name) {
    expect_round_trip(T{}, std::string(name) + " (defaults)");
    for (std::size_t k = 0; k < variants_of<T>(); ++k) {
        // A fresh sample for each variant keeps values from the previous one out.
        T sample{};
        fill_value(sample, k);
        expect_round_trip(sample, std::string(name) + " (filled, variant " + std::to_string(k) + ")");
    }
}

}  // namespace

TEST(RoundTrip, EveryRecordReadsBackWhatItsWriterWrote) {
    std::size_t count = 0;
    // The tuple's elements only supply their types; the values are never used. The typeid name
    // serves failure messages and its spelling depends on the compiler.
    std::apply([&](auto... none) {
        ((round_trips<decltype(none)>(typeid(decltype(none)).name()), ++count), ...);
    }, test::AllRecords{});
    // Guards against a list cut short by mistake, since an empty tuple would otherwise pass
    // without checking anything.
    EXPECT_GT(count, 130u);
}

TEST(RoundTrip, ArrayFormOfAWrittenRecordReadsTheSame) {
    // The front end may send the positional form: element i is field i in declaration order.
    auto spec = read<ExportSpec>(Json::parse(R"(["x", "xlsx", ",", "utf8", true, false, true, false, {"2": "y"}])"));
    ASSERT_TRUE(spec);
    auto by_key = read<ExportSpec>(*write(*spec));
    EXPECT_EQ(*by_key, *spec);
    EXPECT_EQ(spec->format, Format::xlsx);
    EXPECT_EQ(spec->encoding, Encoding::utf8);
    // JSON keys are text, so "2" must have become the integer 2; at throws and fails the test if
    // it did not.
    EXPECT_EQ(spec->highlightNames.at(2), "y");
}
