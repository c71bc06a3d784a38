/*
 * Parses a peer's JSON text through nlohmann's event interface, so that a rule can stop the parse
 * before the tree grows further. BoundedBuilder checks depth and, when asked, repeated keys, then
 * hands the event to the library's tree builder. A handler that answers false ends the parse, and
 * `refusal` carries the reason back to read_reply_json.
 */
#include "tolapi/reply_json.h"

#include <set>
#include <string>
#include <vector>

namespace tolvix::tolapi {

namespace {

using nlohmann::json;

// The library's own tree builder, stopped at the first level too deep rather than building it, so that a
// hostile reply costs no more than its first kReplyDepth levels.
class BoundedBuilder : public nlohmann::json_sax<json> {
public:
    // The false turns off the tree builder's exceptions; problems come back as return values
    // instead.
    BoundedBuilder(json& out, JsonRules rules) : dom_(out, false), rules_(rules) {}

    std::string refusal;

    bool null() override { return dom_.null(); }
    bool boolean(bool v) override { return dom_.boolean(v); }
    bool number_integer(number_integer_t v) override { return dom_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) override { return dom_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) override { return dom_.number_float(v, s); }
    bool string(string_t& v) override { return dom_.string(v); }
    bool binary(binary_t& v) override { return dom_.binary(v); }
    bool start_object(std::size_t n) override {
        if (!enter()) return false;
        if (rules_.uniqueKeys) keys_.emplace_back();
        return dom_.start_object(n);
    }
    bool key(string_t& k) override {
        // The last set belongs to the innermost open object, since end_object drops it. So
        // {"a":{"a":1}} passes, while {"a":1,"a":2} is refused at the second key.
        if (rules_.uniqueKeys && !keys_.back().insert(k).second) {
            refusal = "duplicate field `" + k + "`";
            return false;
        }
        return dom_.key(k);
    }
    bool end_object() override {
        --depth_;
        if (rules_.uniqueKeys) keys_.pop_back();
        return dom_.end_object();
    }
    bool start_array(std::size_t n) override { return enter() && dom_.start_array(n); }
    bool end_array() override {
        --depth_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        refusal = e.what();
        return false;
    }

private:
    bool enter() {
        // Objects and arrays count alike: the 128th open level is accepted, the 129th refused
        // before the tree builder hears of it.
        if (++depth_ > kReplyDepth) {
            refusal = "nesting deeper than " + std::to_string(kReplyDepth) + " levels";
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<json> dom_;
    JsonRules rules_;
    std::size_t depth_ = 0;
    std::vector<std::set<std::string>> keys_;
};

}  // namespace

Result<json> read_reply_json(std::string_view text, JsonRules rules) {
    json out;
    BoundedBuilder builder(out, rules);
    // Text left over after the first complete value is an error too, as sax_parse is strict by
    // default.
    if (!json::sax_parse(text.begin(), text.end(), &builder) || !builder.refusal.empty()) {
        if (builder.refusal.empty()) builder.refusal = "not JSON";
        return fail(std::move(builder.refusal));
    }
    return out;
}

}  // namespace tolvix::tolapi
