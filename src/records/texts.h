// The fixed English texts of reading errors: how a failing JSON value is described, floats, string escapes,
// variant lists. They are never translated; the caller puts them into "Paramètres invalides : {e}".
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvix::records {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
// A duration in milliseconds is 128 bits wide in a record (at most 64 bits in its JSON).
__extension__ typedef unsigned __int128 u128_t;

// The {found} part: "null", "boolean `true`", "integer `5`", "floating point `2.0`", "string \"x\"", "sequence", "map".
std::string found(const Json& value);
// Shortest round-trip digits, plain from 1e-5 to 1e15 with at least one decimal, else d[.ddd]e±E.
std::string float_text(double value);
// A string between double quotes with its control, format, separator and combining characters escaped.
std::string debug_quoted(std::string_view text);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string variant_list(std::initializer_list<std::string_view> names);
std::string variant_list(const std::string_view* names, std::size_t count);

std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string unknown_variant(std::string_view name, const std::string_view* names, std::size_t count);
// "struct X with N elements" ("with 1 element").
std::string with_elements(std::string_view name, std::size_t count);

}  // namespace tolvix::records
