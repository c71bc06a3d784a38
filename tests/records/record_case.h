// Table helpers: a reader as a function of JSON text, giving "= <the record as written>" or the error text.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "records/codecs/all.h"

namespace tolvix::test {

using Outcome = std::function<std::string(std::string_view)>;

// A bad table input comes back with the prefix "parse: " and never reaches read_value, so it
// cannot pass for a reader's own refusal.
inline std::string outcome_of(std::string_view text, auto&& read_value) {
    auto value = records::parse_json(text);
    if (!value) return "parse: " + value.error();
    return read_value(*value);
}

template <class T>
std::string reads(std::string_view text) {
    return outcome_of(text, [](const records::Json& j) -> std::string {
        auto r = records::read<T>(j);
        if (!r) return r.error();
        // Writing the record back lets a plain text comparison check the defaults that reading
        // filled in.
        auto w = records::write(*r);
        return w ? "= " + records::to_text(*w) : "write failed: " + w.error();
    });
}

template <class C>
Outcome reads_with(C codec) {
    // The codec is copied because the returned function outlives this call; the inner lambda may
    // take it by reference since it runs before outcome_of returns.
    return [codec](std::string_view text) {
        return outcome_of(text, [&](const records::Json& j) -> std::string {
            auto r = records::read_with(codec, j);
            if (!r) return r.error();
            auto w = records::write_with(codec, *r);
            return w ? "= " + records::to_text(*w) : "write failed: " + w.error();
        });
    };
}

struct Case {
    Outcome reader;
    std::string_view input;
    std::string_view expected;
};

}  // namespace tolvix::test
