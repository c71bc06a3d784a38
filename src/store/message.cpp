/*
 * Reads and writes the small tables of a campaign through cached statements on the document's
 * connection. Single writes go through run_cached, while a batch of test numbers runs in one
 * transaction. The message and the settings are read back first and written only when they differ,
 * which same_json decides for settings. SQLite errors pass through file_error once, in the
 * function that answers the caller.
 */
#include "store/message.h"

#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "records/codecs/message.h"
#include "records/json_text.h"
#include "store/connection.h"
#include "text/smstext_fold/fold.h"

namespace tolvix::store {

namespace {

// The callable fills the parameters and returns its own result, so a failed bind ends the call
// before the statement runs.
template <class F>
Result<void> run_cached(CampaignDoc& doc, std::string_view sql, F&& bind) {
    auto stmt = doc.conn.cached(sql);
    if (!stmt) return fail(file_error(stmt.error()));
    if (auto bound = bind(*stmt); !bound) return fail(file_error(bound.error()));
    if (auto done = stmt->run(); !done) return fail(file_error(done.error()));
    return {};
}

}  // namespace

// Errors leave here unwrapped, and get_message puts them through file_error. The indexes follow
// the column order of kMessageRowSql, so the two must change together.
Result<Message> read_message_row(sqlite::Statement& stmt) {
    auto row = stmt.step();
    if (!row) return Error(row.error());
    if (!*row) return fail("le message est absent de la table message");
    Message m;
    m.sender = stmt.optional_text(0);
    m.text = stmt.text(1);
    m.encoding = stmt.text(2);
    m.strategy = stmt.text(3);
    // A flag is true for a stored 1 alone: NULL, 0 and 2 read as false.
    m.allowReply = !stmt.is_null(4) && stmt.integer(4) == 1;
    m.vocalization = !stmt.is_null(5) && stmt.integer(5) == 1;
    return m;
}

Result<Message> get_message(CampaignDoc& doc) {
    auto stmt = doc.conn.cached(kMessageRowSql);
    if (!stmt) return fail(file_error(stmt.error()));
    auto message = read_message_row(*stmt);
    if (!message) return fail(file_error(message.error()));
    return message;
}

// The message is brought to its stored form before the checks and the comparison, so a sender
// typed as "  Club " equals a stored "Club" and causes no write, leaving updated_at alone. A blank
// sender becomes none.
Result<void> set_message(CampaignDoc& doc, const Message& asked) {
    Message m = asked;
    m.text = smstext::normalize_newlines(asked.text);
    if (m.sender) {
        std::string trimmed(i18n::trim_white_space(*m.sender));
        if (trimmed.empty()) m.sender.reset();
        else m.sender = std::move(trimmed);
    }
    if (m.encoding != "auto" && m.encoding != "gsm" && m.encoding != "unicode")
        return fail(i18n::say("Encodage inconnu."));
    if (m.strategy != "commercial" && m.strategy != "notification")
        return fail(i18n::say("Stratégie d'envoi inconnue."));
    // Replies come back only through the shared short number.
    if (m.sender) m.allowReply = false;

    auto stored = get_message(doc);
    if (!stored) return Error(stored.error());
    if (*stored == m) return {};
    return run_cached(doc,
                      "UPDATE message SET sender = ?1, text = ?2, encoding = ?3, strategy = ?4, allow_reply = ?5, "
                      "vocalization = ?6, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = 1",
                      [&](sqlite::Statement& s) {
                          sqlite::Value sender = m.sender ? sqlite::Value(*m.sender) : sqlite::Value();
                          return s.bind_values(sender, m.text, m.encoding, m.strategy,
                                               std::int64_t{m.allowReply ? 1 : 0},
                                               std::int64_t{m.vocalization ? 1 : 0});
                      });
}

bool same_json(const records::Json& a, const records::Json& b) {
    using T = records::Json::value_t;
    auto is_int = [](const records::Json& j) { return j.is_number_integer(); };
    // Whole numbers are settled before the kinds are compared, because nlohmann gives signed and
    // unsigned integers different types. A 1 beside a 1.0 falls through to the type check below
    // and differs.
    if (is_int(a) && is_int(b)) {
        // Parsed texts give unsigned integers, values built in code signed ones: both are whole numbers.
        if (a.is_number_unsigned() && b.is_number_unsigned())
            return a.get<std::uint64_t>() == b.get<std::uint64_t>();
        if (a.is_number_unsigned() || b.is_number_unsigned()) {
            const auto& u = a.is_number_unsigned() ? a : b;
            const auto& s = a.is_number_unsigned() ? b : a;
            auto sv = s.get<std::int64_t>();
            // The sign is tested before the cast: -1 cast to 64 unsigned bits is
            // 18446744073709551615 and would equal that number.
            return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
        }
        return a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case T::array: {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!same_json(a[i], b[i])) return false;
            return true;
        }
        case T::object: {
            if (a.size() != b.size()) return false;
            // With the sizes equal and keys unique, finding each key of a in b is enough to show
            // that both hold the same keys.
            for (auto it = a.begin(); it != a.end(); ++it) {
                auto other = b.find(it.key());
                if (other == b.end() || !same_json(*it, *other)) return false;
            }
            return true;
        }
        default: return a == b;
    }
}

// The two layers tell a database failure (an error) from a value that cannot be had (none), so a
// caller may fall back to defaults on none without hiding a failed read.
Result<std::optional<records::Json>> get_setting(CampaignDoc& doc, std::string_view key) {
    auto stmt = doc.conn.cached("SELECT value FROM settings WHERE key = ?1");
    if (!stmt) return fail(file_error(stmt.error()));
    if (auto bound = stmt->bind(1, std::string(key)); !bound) return fail(file_error(bound.error()));
    auto row = stmt->step();
    if (!row) return fail(file_error(row.error()));
    if (!*row) return std::optional<records::Json>();
    auto parsed = records::parse_json(stmt->text(0));
    if (!parsed) return std::optional<records::Json>();
    return std::optional<records::Json>(std::move(*parsed));
}

Result<void> set_setting(CampaignDoc& doc, std::string_view key, const records::Json& value) {
    auto current = get_setting(doc, key);
    if (!current) return Error(current.error());
    // Unreadable stored text comes back as none, so it is overwritten here like an absent key.
    if (*current && same_json(**current, value)) return {};
    // The object members of nlohmann's default JSON are kept sorted by key, so the text is canonical.
    std::string text = records::to_text(value);
    return run_cached(doc,
                      "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
                      "excluded.value",
                      [&](sqlite::Statement& s) { return s.bind_values(std::string(key), text); });
}

Result<Filters> get_filters(CampaignDoc& doc) {
    auto stored = get_setting(doc, "filters");
    if (!stored) return Error(stored.error());
    if (!*stored) return Filters{};
    // Stored JSON that does not fit Filters gives the defaults too, and stays in the table
    // untouched.
    auto filters = records::read<Filters>(**stored);
    if (!filters) return Filters{};
    return std::move(*filters);
}

// Unlike set_setting, this writes without looking at the stored value first.
Result<void> set_meta(CampaignDoc& doc, std::string_view key, std::string_view value) {
    return run_cached(
        doc, "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        [&](sqlite::Statement& s) { return s.bind_values(std::string(key), std::string(value)); });
}

Result<std::unordered_map<std::int64_t, std::string>> list_highlight_labels(CampaignDoc& doc) {
    auto stmt = doc.conn.cached("SELECT code, label FROM highlight_labels");
    if (!stmt) return fail(file_error(stmt.error()));
    std::unordered_map<std::int64_t, std::string> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(file_error(row.error()));
        if (!*row) return out;
        out.emplace(stmt->integer(0), stmt->text(1));
    }
}

Result<void> set_highlight_label(CampaignDoc& doc, std::int64_t code, std::string_view label) {
    std::string trimmed(i18n::trim_white_space(label));
    // Deleting a code that has no row changes nothing and succeeds, so clearing a label twice is
    // fine.
    if (trimmed.empty())
        return run_cached(doc, "DELETE FROM highlight_labels WHERE code = ?1",
                          [&](sqlite::Statement& s) { return s.bind(1, code); });
    return run_cached(doc,
                      "INSERT INTO highlight_labels (code, label) VALUES (?1, ?2) ON CONFLICT(code) DO UPDATE SET "
                      "label = excluded.label",
                      [&](sqlite::Statement& s) { return s.bind_values(code, trimmed); });
}

Result<void> add_test_numbers(CampaignDoc& doc, const std::vector<std::string>& phones) {
    auto done = sqlite::transaction(doc.conn, [&]() -> Result<void> {
        // Numbers are trimmed before the insert, so " 12" and "12" are the same text to the table;
        // OR IGNORE lets one that breaks a uniqueness rule be skipped without failing the rest.
        auto stmt = doc.conn.cached("INSERT OR IGNORE INTO test_numbers (phone) VALUES (?1)");
        if (!stmt) return Error(stmt.error());
        for (const auto& phone : phones) {
            if (auto bound = stmt->bind(1, std::string(i18n::trim_white_space(phone))); !bound) return bound;
            if (auto ran = stmt->run(); !ran) return ran;
        }
        return {};
    });
    // Errors inside the transaction stay raw and are wrapped once here.
    if (!done) return fail(file_error(done.error()));
    return {};
}

}  // namespace tolvix::store
