// libFuzzer target: arbitrary bytes through the bridge's parse and every record reader. No input may crash or
// hang, every refusal must be a text, and whatever a reader accepts must write and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "record_list.h"

using namespace tolvix;
using namespace tolvix::records;

namespace {

template <class T>
void check(const Json& tree) {
    auto value = read<T>(tree);
    if (!value) {
        if (value.error().empty()) __builtin_trap();
        return;
    }
    // Every text that reaches a record from JSON is valid UTF-8 and every number fits: writing cannot fail.
    auto written = write(*value);
    if (!written) __builtin_trap();
    auto back = read<T>(*written);
    if (!back || !(*back == *value)) __builtin_trap();
    auto text = to_text(*written);
    auto reparsed = parse_json(text);
    if (!reparsed) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Raw bytes as a string value: described in errors, written to text, used as a map key.
    Json raw = std::string(bytes);
    (void)found(raw);
    (void)to_text(raw);
    (void)read_with(int_map_of(str), Json::object({{std::string(bytes), "x"}}));
    (void)read_with(character, raw);

    auto tree = parse_json(bytes);
    if (!tree) {
        if (tree.error().empty()) __builtin_trap();
        return 0;
    }
    std::apply([&](auto... none) { (check<decltype(none)>(*tree), ...); }, test::AllRecords{});
    (void)read_with(function_list, *tree);
    return 0;
}
