// The file form of AppOptions: the exact layout of options.json and its reading rules.
#include <set>

#include "core/options/options.h"
#include "records/json_text.h"

namespace tolvix::options {

namespace {

using nlohmann::json;

// Finds the records that hold a key twice, by their path ("", "/proxy", "/5"): nlohmann keeps the last value
// silently, while a record given with a key twice must be refused. Records sit at the root and one level below
// it, so only those levels keep keys and a path; deeper levels cost a counter, and a text nested deeper than
// the bridge allows is refused before its tree is built, which keeps a hostile file cheap to turn down.
class DuplicateFinder : public nlohmann::json_sax<json> {
public:
    std::set<std::string> duplicated;
    // Set by a syntax error or by the depth limit; parse_file_text returns it as the reason for
    // refusal.
    std::string error;

    bool null() override { return element(); }
    bool boolean(bool) override { return element(); }
    bool number_integer(number_integer_t) override { return element(); }
    bool number_unsigned(number_unsigned_t) override { return element(); }
    bool number_float(number_float_t, const string_t&) override { return element(); }
    bool string(string_t&) override { return element(); }
    bool binary(binary_t&) override { return element(); }
    bool start_object(std::size_t) override { return open(true); }
    // The key is remembered even when repeated, because open needs it to name the container that
    // may follow. In {"proxy":{"mode":"a","mode":"b"}} the second "mode" fails to insert and
    // "/proxy" is marked.
    bool key(string_t& k) override {
        if (depth_ > kRecordLevels) return true;
        auto& frame = frames_.back();
        if (!frame.keys.insert(k).second) duplicated.insert(frame.path);
        frame.key = k;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error = e.what();
        return false;
    }

private:
    // The root is level 1, and the anonymize and proxy records are level 2. A record nested deeper
    // would need a higher value for its repeated keys to be noticed.
    static constexpr std::size_t kRecordLevels = 2;
    // One open object or array. keys and key serve objects, index serves arrays: it is the
    // position of the element being read.
    struct Frame {
        bool object;
        std::string path;
        std::set<std::string> keys;
        std::string key;
        std::size_t index;
    };
    // Holds min(depth_, kRecordLevels) frames between events; open and close must keep the two in
    // step.
    std::vector<Frame> frames_;  // the open levels up to kRecordLevels
    std::size_t depth_ = 0;

    // The path is built from the parent frame before the push: its last key for an object, its
    // current index for an array. The root has no parent and gets "". These strings must match the
    // paths that Reader::record builds.
    bool open(bool object) {
        if (++depth_ > records::kMaxDepth) {
            error = "recursion limit exceeded (more than " + std::to_string(records::kMaxDepth) + " nested levels)";
            return false;
        }
        if (depth_ > kRecordLevels) return true;
        std::string path;
        if (!frames_.empty()) {
            const auto& f = frames_.back();
            path = f.path + "/" + (f.object ? f.key : std::to_string(f.index));
        }
        frames_.push_back({object, std::move(path), {}, "", 0});
        return true;
    }
    // Called after each complete value. In an array the position moves on, so a record after five
    // values is found at "/5"; in an object nothing is counted.
    bool element() {
        if (depth_ <= kRecordLevels && !frames_.empty() && !frames_.back().object) ++frames_.back().index;
        return true;
    }
    // The depth is compared before it drops: closing level 3 pops nothing, closing level 2 pops
    // its frame. The closed container then counts as one element of its parent, hence the call to
    // element() with the parent on top.
    bool close() {
        if (depth_-- <= kRecordLevels) frames_.pop_back();
        return element();
    }
};

// Copies a parsed value into the structs, field by field, and stops at the first refusal. Fields
// are written directly, so after a refusal the target is partly filled and the callers discard it.
struct Reader {
    // Null when the value arrived already parsed: such a tree has one value per key, so repeats
    // can no longer be seen.
    const std::set<std::string>* duplicated = nullptr;
    std::string error;

    // Keeps the first error and returns false, so a check can refuse and leave in one statement.
    bool refuse(std::string text) {
        if (error.empty()) error = std::move(text);
        return false;
    }

    bool text(const json& v, std::string& out, std::string_view name) {
        if (!v.is_string()) return refuse("invalid type for `" + std::string(name) + "`, expected a string");
        out = v.get<std::string>();
        return true;
    }
    bool boolean(const json& v, bool& out, std::string_view name) {
        if (!v.is_boolean()) return refuse("invalid type for `" + std::string(name) + "`, expected a boolean");
        out = v.get<bool>();
        return true;
    }
    template <typename U>
    bool unsigned_number(const json& v, U& out, std::string_view name) {
        // The upper limit comes from the field's own type, so a number too large for it is refused
        // instead of being cut by the cast.
        std::uint64_t max = std::numeric_limits<U>::max();
        if (v.is_number_unsigned() && v.get<std::uint64_t>() <= max) {
            out = static_cast<U>(v.get<std::uint64_t>());
            return true;
        }
        // Accepts a non-negative number held as signed, which a value built in code may be.
        // Unsigned ones are excluded because is_number_integer is true for them too, and a huge
        // one would turn negative in the int64_t conversion. Floats such as 3.0 match neither
        // branch and are refused.
        if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0 &&
            static_cast<std::uint64_t>(v.get<std::int64_t>()) <= max) {
            out = static_cast<U>(v.get<std::int64_t>());
            return true;
        }
        return refuse("invalid value for `" + std::string(name) + "`, expected an unsigned integer up to " +
                      std::to_string(max));
    }
    // A map of free keys, not a record: duplicated is not consulted, so an account given twice
    // keeps its last sender. The clear makes the value read replace the map instead of adding to
    // it.
    bool senders(const json& v, std::map<std::string, std::string>& out) {
        if (!v.is_object()) return refuse("invalid type for `defaultSenders`, expected a map");
        out.clear();
        for (const auto& [key, value] : v.items()) {
            if (!value.is_string()) return refuse("invalid type in `defaultSenders`, expected a string");
            out[key] = value.get<std::string>();
        }
        return true;
    }

    // A record is an object of its keys or an array of its values in declaration order.
    template <typename Fields>
    bool record(const json& v, const std::string& path, std::string_view name, std::size_t count, Fields&& field) {
        if (v.is_object()) {
            // Any key repeated in this object counts, even one that the record does not know.
            if (duplicated && duplicated->contains(path)) return refuse("duplicate field in " + std::string(name));
            for (const auto& [key, value] : v.items())
                if (!field(key, value, path + "/" + key)) return false;
            return true;
        }
        if (v.is_array()) {
            if (v.size() > count)
                return refuse("invalid length " + std::to_string(v.size()) + ", expected " + std::string(name) +
                              " with " + std::to_string(count) + " elements");
            for (std::size_t i = 0; i < v.size(); ++i)
                if (!field(i, v[i], path + "/" + std::to_string(i))) return false;
            return true;
        }
        return refuse("invalid type, expected " + std::string(name));
    }

    // The positions in these arrays are the case numbers of the switches below and the element
    // positions of the array form. Adding, moving or removing a key means changing the matching
    // switch too.
    static constexpr std::array<std::string_view, 3> kAnonymizeKeys = {"enabled", "months", "ask"};
    static constexpr std::array<std::string_view, 6> kProxyKeys = {"mode", "kind", "host", "port", "auth", "username"};
    static constexpr std::array<std::string_view, 8> kOptionKeys = {
        "startup", "campaignsFolder", "autoSaveOnSend", "anonymize", "diagnosticLog", "proxy", "checkUpdates",
        "defaultSenders"};

    template <std::size_t N>
    static int index_of(const std::array<std::string_view, N>& keys, const std::string& key) {
        for (std::size_t i = 0; i < N; ++i)
            if (keys[i] == key) return static_cast<int>(i);
        return -1;
    }
    template <std::size_t N>
    static int index_of(const std::array<std::string_view, N>&, std::size_t i) { return static_cast<int>(i); }

    bool anonymize(const json& v, const std::string& path, Anonymize& out) {
        return record(v, path, "struct Anonymize", kAnonymizeKeys.size(), [&](const auto& key, const json& value, const std::string&) {
            switch (index_of(kAnonymizeKeys, key)) {
                case 0: return boolean(value, out.enabled, "enabled");
                case 1: return unsigned_number(value, out.months, "months");
                case 2: return boolean(value, out.ask, "ask");
                default: return true;
            }
        });
    }
    bool proxy(const json& v, const std::string& path, Proxy& out) {
        return record(v, path, "struct Proxy", kProxyKeys.size(), [&](const auto& key, const json& value, const std::string&) {
            switch (index_of(kProxyKeys, key)) {
                case 0: return text(value, out.mode, "mode");
                case 1: return text(value, out.kind, "kind");
                case 2: return text(value, out.host, "host");
                case 3: return unsigned_number(value, out.port, "port");
                case 4: return boolean(value, out.auth, "auth");
                case 5: return text(value, out.username, "username");
                default: return true;
            }
        });
    }
    // The path is passed on to the two nested records, where it selects their entry in duplicated:
    // "/proxy" in the object form, "/5" in the array form.
    bool options(const json& v, AppOptions& out) {
        return record(v, "", "struct AppOptions", kOptionKeys.size(), [&](const auto& key, const json& value, const std::string& path) {
            switch (index_of(kOptionKeys, key)) {
                case 0: return text(value, out.startup, "startup");
                case 1: return text(value, out.campaignsFolder, "campaignsFolder");
                case 2: return boolean(value, out.autoSaveOnSend, "autoSaveOnSend");
                case 3: return anonymize(value, path, out.anonymize);
                case 4: return boolean(value, out.diagnosticLog, "diagnosticLog");
                case 5: return proxy(value, path, out.proxy);
                case 6: return boolean(value, out.checkUpdates, "checkUpdates");
                case 7: return senders(value, out.defaultSenders);
                default: return true;
            }
        });
    }
};

void append_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
        // control characters; as unsigned it is copied unchanged.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                if (c < 0x20) {
                    out.append("\\u00");
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

}  // namespace

Result<AppOptions> from_json(const nlohmann::json& value) {
    // Starting from the defaults gives a value to fields that the input leaves out.
    AppOptions out = default_options();
    Reader reader;
    if (!reader.options(value, out)) return fail(reader.error);
    return out;
}

Result<AppOptions> parse_file_text(std::string_view text) {
    // nlohmann skips this mark silently, so it has to be refused before parsing.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the JSON text");
    DuplicateFinder finder;
    // First pass, without building a tree: syntax, depth and repeated keys. The last argument
    // makes text after the value an error.
    if (!json::sax_parse(text.begin(), text.end(), &finder, nlohmann::detail::input_format_t::json, true))
        return fail(finder.error.empty() ? std::string("not JSON") : finder.error);
    // Second pass, which builds the tree. With exceptions off, a failure gives a discarded value
    // instead of throwing.
    json value = json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return fail("not JSON");
    AppOptions out = default_options();
    Reader reader;
    // The reader only borrows the set, so finder must outlive it.
    reader.duplicated = &finder.duplicated;
    if (!reader.options(value, out)) return fail(reader.error);
    return out;
}

// nlohmann::json sorts object keys, so this value does not keep the declaration order;
// to_file_text writes its text by hand for that.
nlohmann::json to_json(const AppOptions& r) {
    return {
        {"startup", r.startup},
        {"campaignsFolder", r.campaignsFolder},
        {"autoSaveOnSend", r.autoSaveOnSend},
        {"anonymize", {{"enabled", r.anonymize.enabled}, {"months", r.anonymize.months}, {"ask", r.anonymize.ask}}},
        {"diagnosticLog", r.diagnosticLog},
        {"proxy",
         {{"mode", r.proxy.mode},
          {"kind", r.proxy.kind},
          {"host", r.proxy.host},
          {"port", r.proxy.port},
          {"auth", r.proxy.auth},
          {"username", r.proxy.username}}},
        {"checkUpdates", r.checkUpdates},
        {"defaultSenders", r.defaultSenders.empty() ? json::object() : json(r.defaultSenders)},
    };
}

std::string to_file_text(const AppOptions& r) {
    std::string out;
    // The value is a callable run once the key is written, which lets a nested record write its
    // own lines in between. At depth 2, months 12 gives four spaces, then "months": 12 and a comma
    // unless it is the last entry.
    auto line = [&](int depth, std::string_view key, auto&& value, bool last) {
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        append_string(out, key);
        out.append(": ");
        value();
        out.append(last ? "\n" : ",\n");
    };
    // Keeps a pointer, not a copy: the string must live until line has run the callable. Those
    // passed here belong to r.
    auto str = [&](const std::string& s) { return [&out, text = &s] { append_string(out, *text); }; };
    auto boolean = [&](bool b) { return [&, b] { out.append(b ? "true" : "false"); }; };
    auto number = [&](std::uint64_t n) { return [&, n] { out.append(std::to_string(n)); }; };

    out.append("{\n");
    line(1, "startup", str(r.startup), false);
    line(1, "campaignsFolder", str(r.campaignsFolder), false);
    line(1, "autoSaveOnSend", boolean(r.autoSaveOnSend), false);
    line(1, "anonymize", [&] {
        out.append("{\n");
        line(2, "enabled", boolean(r.anonymize.enabled), false);
        line(2, "months", number(r.anonymize.months), false);
        line(2, "ask", boolean(r.anonymize.ask), true);
        // Only the indentation and the brace: the outer line call adds the comma and the line
        // feed.
        out.append("  }");
    }, false);
    line(1, "diagnosticLog", boolean(r.diagnosticLog), false);
    line(1, "proxy", [&] {
        out.append("{\n");
        line(2, "mode", str(r.proxy.mode), false);
        line(2, "kind", str(r.proxy.kind), false);
        line(2, "host", str(r.proxy.host), false);
        line(2, "port", number(r.proxy.port), false);
        line(2, "auth", boolean(r.proxy.auth), false);
        line(2, "username", str(r.proxy.username), true);
        out.append("  }");
    }, false);
    line(1, "checkUpdates", boolean(r.checkUpdates), false);
    line(1, "defaultSenders", [&] {
        // An empty map is written on one line as {}, without the line break of the general form.
        if (r.defaultSenders.empty()) {
            out.append("{}");
            return;
        }
        out.append("{\n");
        std::size_t i = 0;
        // The counter rises before the comparison, so the last of n senders reaches n and goes
        // without a comma. Account names are escaped by line like other keys.
        for (const auto& [account, sender] : r.defaultSenders)
            line(2, account, str(sender), ++i == r.defaultSenders.size());
        out.append("  }");
    }, true);
    out.append("}");
    return out;
}

}  // namespace tolvix::options
