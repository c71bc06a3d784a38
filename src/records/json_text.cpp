/*
 * Turns JSON text from outside into a tree, and trees back into text. On the way in, the size is
 * checked first, then a plain character scan measures the nesting, and only then does the library
 * build the tree, so an oversized or overly deep text is refused before any tree exists. The
 * library's exceptions become failed results. On the way out, bytes that are not UTF-8 are
 * replaced instead of raising an exception.
 */
#include "records/json_text.h"

#include <algorithm>
#include <vector>

namespace tolvix::records {

namespace {

// Deepest nesting of arrays and objects, stopping as soon as the limit is passed.
bool within_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        // Brackets inside a string are not nesting: {"a":"[["} has depth 1. The escaped flag keeps
        // the quote of \" from ending the string early.
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                // Tested after counting, so with a limit of 128 the 128th level passes and the
                // 129th is refused.
                if (++depth > limit) return false;
                break;
            case ']':
            case '}':
                // A stray closing bracket must not wrap the unsigned counter; the parser reports
                // the syntax error later.
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return true;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
    if (text.size() > kMaxArgsBytes) return fail("arguments larger than 64 MiB");
    if (!within_depth(text, kMaxDepth)) return fail("recursion limit exceeded (more than 128 nested levels)");
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        // Syntax errors and numbers too large for a double (out_of_range) both end here. The library's message
        // starts with its own error code in brackets; the rest is the useful part.
        std::string_view what = e.what();
        if (auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string_view::npos)
            what.remove_prefix(close + 2);
        // The text is copied because `what` points into the exception, which ends with this block.
        return fail(std::string(what));
    }
}

OrderedJson sorted_keys(OrderedJson object) {
    if (!object.is_object()) return object;
    auto& entries = object.get_ref<OrderedJson::object_t&>();
    std::vector<OrderedJson::object_t::value_type*> order;
    order.reserve(entries.size());
    for (auto& entry : entries) order.push_back(&entry);
    std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    OrderedJson out(OrderedJson::value_t::object);
    // Going through the underlying vector avoids the key search that ordered_map makes on each
    // insertion; the keys come from an object, so they are already distinct.
    auto& sorted = static_cast<OrderedJson::object_t::Container&>(out.get_ref<OrderedJson::object_t&>());
    sorted.reserve(order.size());
    for (auto* entry : order) sorted.emplace_back(entry->first, std::move(entry->second));
    return out;
}

std::string to_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string to_text(const OrderedJson& value, int indent) {
    return value.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace tolvix::records
