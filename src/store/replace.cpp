#include "store/replace.h"

#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <map>

#include "i18n/white_space.h"
#include "store/columns.h"
#include "store/connection.h"
#include "store/view.h"
#include "store/wording.h"
#include "text/phone.h"

namespace tolvix::store {

namespace {

constexpr std::size_t kChunk = 500;
constexpr std::int64_t kPhone = -1;  // the phone among the searched fields; user columns go by their id

std::string lower(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// RE2 reads backslashes in a rewrite as group references; the replacement is taken literally.
std::string literal_rewrite(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

struct Change {
    std::int64_t id;
    std::int64_t field;
    std::string text;
};

}  // namespace

Result<ReplaceCount> replace_in_cells(CampaignDoc& doc, const Target& target, const Replace& spec, bool apply) {
    if (spec.find.empty() && !spec.wholeCell) return fail(detail::say("Indiquez le texte à rechercher."));
    auto columns = list_columns(doc);
    if (!columns) return Error(columns.error());
    std::vector<std::int64_t> fields;
    if (!spec.field) {
        fields.push_back(kPhone);
        for (const auto& column : *columns) fields.push_back(column.id);
    } else if (std::holds_alternative<FieldPhone>(*spec.field)) {
        fields.push_back(kPhone);
    } else {
        auto column = find_column(doc, std::get<FieldColumn>(*spec.field).id);
        if (!column) return Error(column.error());
        fields.push_back(column->id);
    }

    // The find text is quoted: it never acts as a pattern.
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_case_sensitive(spec.matchCase);
    options.set_log_errors(false);
    const RE2 matcher(RE2::QuoteMeta(spec.find), options);
    if (!spec.wholeCell && !matcher.ok()) return fail(matcher.error());
    const std::string find_lower = spec.matchCase ? std::string() : lower(spec.find);
    const std::string rewrite = literal_rewrite(spec.replace);

    auto ids = resolve_target(doc, target);
    if (!ids) return Error(ids.error());

    std::string list;
    for (std::int64_t field : fields) {
        if (!list.empty()) list += ", ";
        list += field == kPhone ? std::string("phone") : "COALESCE(c" + std::to_string(field) + ", '')";
    }

    auto new_text = [&](std::int64_t field, std::string_view old) -> std::optional<std::string> {
        std::string out;
        if (spec.wholeCell) {
            const bool match = spec.matchCase ? old == spec.find : lower(old) == find_lower;
            if (!match) return std::nullopt;
            out = spec.replace;
        } else {
            out = std::string(old);
            if (RE2::GlobalReplace(&out, matcher, rewrite) == 0) return std::nullopt;
        }
        // The phone is stored trimmed: a change that only adds spaces at its ends is no change.
        if (field == kPhone) out = std::string(i18n::trim_white_space(out));
        if (out == old) return std::nullopt;
        return out;
    };

    ReplaceCount count;
    if (auto begun = doc.conn.exec("BEGIN DEFERRED"); !begun) return fail(file_error(begun.error()));
    auto body = [&]() -> Result<void> {
        auto phone_stmt = doc.conn.prepare(
            "UPDATE recipients SET phone = ?1, msisdn = ?2, country = ?3, number_ok = ?4, mobile = ?5, updated_at = "
            "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?6");
        if (!phone_stmt) return fail(file_error(phone_stmt.error()));
        std::map<std::int64_t, sqlite::Statement> cell_stmts;
        std::vector<Change> changes;
        for (std::size_t from = 0; from < ids->size(); from += kChunk) {
            const std::size_t size = std::min(kChunk, ids->size() - from);
            std::string sql = "SELECT id, " + list + " FROM recipients WHERE id IN (";
            for (std::size_t i = 0; i < size; ++i) sql += i ? ",?" : "?";
            sql += ")";
            changes.clear();
            {
                auto stmt = doc.conn.cached(sql);
                if (!stmt) return fail(file_error(stmt.error()));
                for (std::size_t i = 0; i < size; ++i)
                    if (auto bound = stmt->bind(static_cast<int>(i + 1), (*ids)[from + i]); !bound)
                        return fail(file_error(bound.error()));
                for (;;) {
                    auto row = stmt->step();
                    if (!row) return fail(file_error(row.error()));
                    if (!*row) break;
                    bool changed = false;
                    for (std::size_t f = 0; f < fields.size(); ++f)
                        if (auto text = new_text(fields[f], stmt->text_view(static_cast<int>(f + 1)))) {
                            changes.push_back({stmt->integer(0), fields[f], std::move(*text)});
                            ++count.cells;
                            changed = true;
                        }
                    if (changed) ++count.rows;
                }
            }
            if (!apply) continue;
            for (const auto& change : changes) {
                Result<void> ran;
                if (change.field == kPhone) {
                    auto info = phone::normalize(change.text);
                    ran = phone_stmt->bind_values(change.text, info.msisdn, info.country, std::int64_t{info.valid},
                                                  std::int64_t{info.mobile}, change.id);
                    if (ran) ran = phone_stmt->run();
                } else {
                    auto at = cell_stmts.find(change.field);
                    if (at == cell_stmts.end()) {
                        auto prepared = doc.conn.prepare("UPDATE recipients SET c" + std::to_string(change.field) +
                                                         " = ?1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', "
                                                         "'now') WHERE id = ?2");
                        if (!prepared) return fail(file_error(prepared.error()));
                        at = cell_stmts.emplace(change.field, std::move(*prepared)).first;
                    }
                    ran = change.text.empty() ? at->second.bind(1, sqlite::Value()) : at->second.bind(1, change.text);
                    if (ran) ran = at->second.bind(2, change.id);
                    if (ran) ran = at->second.run();
                }
                if (!ran) return fail(file_error(ran.error()));
            }
        }
        return {};
    };
    auto done = body();
    if (done && apply) {
        if (auto committed = doc.conn.exec("COMMIT"); !committed) done = fail(file_error(committed.error()));
    }
    if (doc.conn.in_transaction()) (void)doc.conn.exec("ROLLBACK");
    if (!done) return Error(done.error());
    return count;
}

}  // namespace tolvix::store
