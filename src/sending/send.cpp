#include "sending/send.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <future>
#include <thread>

#include "base/decimal.h"
#include "base/test_points.h"
#include "core/options/diagnostic_log.h"
#include "i18n/i18n.h"
#include "message/sending_message/checks.h"
#include "message/functions_merge/functions.h"
#include "ops/core/call.h"
#include "ops/core/progress.h"
#include "store/connection.h"
#include "store/files/files.h"
#include "store/message.h"
#include "store/columns.h"
#include "store/rows.h"
#include "store/sendings.h"
#include "store/states.h"
#include "store/token.h"
#include "store/transaction.h"
#include "text/phone_numbers/phone.h"
#include "tolapi/api_errors.h"
#include "tolapi/http.h"

namespace tolvix::sending {

using nlohmann::json;
using Clock = std::chrono::system_clock;

namespace {

// 64 MiB of log at most.
constexpr int kSendCheckpointPages = 16384;

constexpr std::string_view kClosedMeanwhile =
    "La campagne a été fermée pendant l'envoi : son résultat n'a pas pu y être enregistré.";

std::string format_time(Clock::time_point t, const char* format, bool utc) {
    const std::time_t s = Clock::to_time_t(t);
    std::tm tm{};
    if (utc)
        gmtime_r(&s, &tm);
    else
        localtime_r(&s, &tm);
    char text[64];
    return std::string(text, std::strftime(text, sizeof text, format, &tm));
}

// The shortest decimal that reads back as the same number: 1.0 is "1".
std::string shortest(double value) {
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

std::string base_name(const store::CampaignDoc& doc) {
    std::string base = files::display_name(doc);
    while (base.ends_with(".tolvix")) base.resize(base.size() - 7);
    return base;
}

bool non_blank(const std::optional<std::string>& text) {
    return text && text->find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

// The lock of the same campaign the send began with; none when it was closed or replaced meanwhile.
struct Held {
    std::optional<store::DocState::Guard> guard;
    std::string error;
};
Held hold_same(const store::DocState& state, const std::string& work) {
    auto guard = state.lock();
    if (!guard) return {std::nullopt, guard.error()};
    if (!**guard) return {std::nullopt, i18n::say(api::kNoCampaign)};
    if (files::work_path_text(***guard) != work) return {std::nullopt, i18n::say(kClosedMeanwhile)};
    return {std::move(*guard), {}};
}

struct Prepared {
    std::vector<SendRequest> requests;
    // The campaign had nothing to save as the send began: once the file holds the send, neither has it.
    bool clean = false;
    std::size_t batches = 0;
    std::string work;
    std::uint64_t total = 0;
    std::unique_ptr<RecipientSource> recipients;
    BodyParts parts;
    functions::FunctionValues values;
};

// A request ready to leave: its body and what reading its reply and marking its recipients need.
struct Built {
    json body;
    std::vector<std::string> tokens;
    TokenMap map;
};

std::vector<std::string> tokens_of(const PackedRecipients& recipients) {
    std::vector<std::string> out;
    out.reserve(recipients.size());
    for (std::size_t i = 0; i < recipients.size(); ++i) out.emplace_back(recipients.token(i));
    return out;
}

// Runs on the builder's thread, the requests in order: a fault there must come back as the request's refusal,
// not end the process.
Result<Built> build_request(Prepared& prepared, const SendRequest& request) try {
    auto run = prepared.recipients->next(request.count());
    if (!run) return fail(run.error());
    if (run->size() != request.count())
        return fail(i18n::say("Erreur interne : {e}", {{"e", "sélection plus courte que prévu"}}));
    Built out;
    out.body = build_body(prepared.parts, *run, 0, run->size(), request.scheduled, prepared.values);
    out.tokens = tokens_of(*run);
    out.map = token_map(*run, 0, run->size());
    return out;
} catch (const std::exception& e) {
    return fail(i18n::say("Erreur interne : {e}", {{"e", e.what()}}));
}

Result<PackedRecipients> test_recipients(store::CampaignDoc& doc, const Preparation& prep,
                                         RecipientSource& selected) {
    auto numbers = prep.test_numbers(doc);
    if (!numbers) return fail(numbers.error());
    if (numbers->empty()) return fail(i18n::say("Ajoutez au moins un numéro de test."));
    if (numbers->size() > kMaxTestNumbers)
        return fail(i18n::say("{max} numéros de test au plus.", {{"max", std::to_string(kMaxTestNumbers)}}));
    auto first = selected.next(1);
    if (!first) return fail(first.error());
    SelectedRecipient like;
    if (!first->empty())
        like = first->at(0);
    else
        like.cells.assign(selected.cell_count(), "");
    PackedRecipients out(selected.cell_count());
    for (const auto& n : *numbers) {
        auto info = phone::normalize(n);
        if (!info.valid) return fail(i18n::say("Le numéro de test « {n} » n'est pas valide.", {{"n", n}}));
        SelectedRecipient r = like;
        r.token = store::new_token();
        r.msisdn = info.msisdn;
        r.country = info.country;
        out.add(r);
    }
    return out;
}

Result<Prepared> prepare(const store::DocState& state, const SendWorld& world, const Preparation& prep, bool test,
                         const std::optional<std::string>& scheduled) {
    auto guard = state.lock();
    if (!guard) return fail(guard.error());
    if (!**guard) return fail(i18n::say(api::kNoCampaign));
    store::CampaignDoc& doc = ***guard;
    // What another copy sent since this one read the file counts as sent before anybody is selected; a real send
    // that would have gone to those recipients stops first, so that the user sees the list as it now stands.
    if (auto taken = files::take_in_file_sendings(doc); !taken) return fail(taken.error());
    if (!test) {
        if (auto notice = files::take_in_notice(doc))
            return fail(*notice + " " + i18n::say("Rien n'est parti : vérifiez la sélection, puis relancez l'envoi."));
    }
    // A file that was moved or removed could learn nothing of this send, and a copy of it elsewhere would send
    // to the same recipients again.
    if (!test)
        if (auto there = files::check_file_before_send(doc); !there) return fail(there.error());
    if (world.autoSave && doc.path && store::is_modified(doc)) {
        // A file another copy changed is only replaced when the user says so; what it sent is carried in
        // by the attempt, so the send goes on.
        if (auto saved = files::save_document(doc); !saved && !files::changed_on_disk(saved.error()))
            return fail(saved.error());
    }
    if (auto sendable = check_sendable(doc); !sendable) return fail(sendable.error());
    auto filters = store::get_filters(doc);
    if (!filters) return fail(filters.error());
    auto message = store::get_message(doc);
    if (!message) return fail(message.error());
    auto columns = store::list_columns(doc);
    if (!columns) return fail(columns.error());
    // Every column travels, in column order: the service may rely on cells the message does not name.
    const auto& carried = *columns;
    auto selected = prep.select(doc, *filters, carried);
    if (!selected) return fail(selected.error());
    Prepared out;
    out.clean = !store::is_modified(doc);
    Batches batches;  // a test sending's: one batch, at once
    if (test) {
        auto list = test_recipients(doc, prep, **selected);
        if (!list) return fail(list.error());
        out.recipients = held_recipients(std::move(*list));
    } else {
        if ((*selected)->size() == 0) return fail(i18n::say("Aucun destinataire à envoyer avec les filtres actuels."));
        out.recipients = std::move(*selected);
        auto stored = prep.batches(doc);
        if (!stored) return fail(stored.error());
        batches = *stored;
    }
    const auto now = world.now();
    auto plan = prep.plan(batches, out.recipients->size(), scheduled, now);
    if (!plan) return fail(plan.error());
    std::string name;
    if (test) {
        name = prep.dated_name("Test - " + base_name(doc), format_time(now, "%d.%m.%Y %Hh%M.%S", false));
    } else {
        auto real = prep.campaign_name(doc, base_name(doc));
        if (!real) return fail(real.error());
        name = std::move(*real);
    }
    auto values = functions::compute_for_rows(doc, message->text, std::nullopt);
    if (!values) return fail(values.error());
    out.values = std::move(*values);
    auto parts = body_parts(doc, carried, name, test);
    if (!parts) return fail(parts.error());
    out.parts = std::move(*parts);
    auto snapshot = prep.snapshot(doc, batches, plan->size());
    if (!snapshot) return fail(snapshot.error());
    const std::string requested = format_time(now, "%Y-%m-%dT%H:%M:%SZ", true);

    out.batches = plan->size();
    std::size_t total_requests = 0;
    for (const auto& b : *plan) total_requests += (b.count + kRequestSize - 1) / kRequestSize;
    const std::size_t count = out.recipients->size();
    // The rows stand or fall together: a preparation that fails leaves no pending row.
    auto inserted = store::in_transaction(doc.conn, [&]() -> Result<void> {
        std::size_t next = 0;
        std::optional<std::int64_t> group;
        for (std::size_t b = 0; b < plan->size(); ++b) {
            const std::size_t end = std::min(count, next + static_cast<std::size_t>((*plan)[b].count));
            for (std::size_t from = next; from < end; from += kRequestSize) {
                SendRequest r;
                r.from = from;
                r.to = std::min(end, from + kRequestSize);
                r.scheduled = (*plan)[b].at;
                r.batch = b + 1;
                auto row = insert_sending(doc, group, test ? "test" : "real", name, requested, r.scheduled,
                                          static_cast<std::int64_t>(r.count()),
                                          static_cast<std::int64_t>(out.requests.size() + 1),
                                          static_cast<std::int64_t>(total_requests), *snapshot,
                                          test ? std::nullopt : out.recipients->intent(r.from, r.to));
                if (!row) return fail(row.error());
                if (!group) group = *row;
                r.row = *row;
                out.total += r.count();
                out.requests.push_back(std::move(r));
            }
            next = end;
        }
        return {};
    });
    if (!inserted) return fail(inserted.error());
    base::test_point("send.rows_written");
    // The file holds the send's rows, with the recipients each is about to post, before anything leaves: every
    // other copy of the campaign then counts them as sent, whatever becomes of this one.
    if (!test) {
        if (auto written = files::write_send_intent(doc, out.clean); !written) {
            (void)store::in_transaction(doc.conn, [&]() -> Result<void> {
                for (const auto& r : out.requests)
                    if (auto dropped = sending::delete_sending(doc, r.row); !dropped) return dropped;
                return {};
            });
            return fail(written.error());
        }
        base::test_point("send.intent_written");
    }
    // For a large send one count of every row afterwards costs less than the counts' noting, which pays a
    // trigger for each result written.
    store::BulkCounts counts(doc, test ? 0 : out.total);
    out.work = files::work_path_text(doc);
    // Two commits per request would meet a write-back, and its two syncs, every other request; the save after
    // the send writes the log back whole anyway.
    store::set_checkpoint_pages(doc, kSendCheckpointPages);
    return out;
}

void progress(const std::function<void(SendProgress&)>& change) {
    api::update_send_progress([&](std::optional<SendProgress>& p) {
        if (p) change(*p);
    });
}

// What the finish needs of a posted request: its counts, and the lists of its reply only while they are not
// written (a million recipients' results are not kept for the finish).
struct Outcome {
    SendResult result;
    std::uint64_t ok = 0, invalid = 0, filtered = 0;
    std::vector<std::string> tokens;  // of a reply not written
};

Outcome counted(SendResult result) {
    Outcome out;
    out.ok = result.accepted.size();
    out.invalid = result.invalid.size();
    out.filtered = result.filtered.size();
    out.result = std::move(result);
    return out;
}

bool singular_count(std::uint64_t n) { return i18n::english() ? n == 1 : n < 2; }

// What a request that may have reached the service says, `e` being why its reply never came.
std::string unconfirmed(std::size_t count, const std::string& e) {
    return i18n::say(singular_count(count)
                         ? "Le serveur n'a pas confirmé l'envoi à {n} destinataire ({e}) : le message est peut-être "
                           "parti. Pour ne pas le contacter deux fois, ce destinataire est marqué « envoyé ». "
                           "Vérifiez l'historique des envois de votre espace en ligne ; si rien n'est parti, "
                           "marquez-le comme non envoyé (Marquer…) avant de relancer."
                         : "Le serveur n'a pas confirmé l'envoi à {n} destinataires ({e}) : le message est peut-être "
                           "parti. Pour ne pas les contacter deux fois, ces destinataires sont marqués « envoyé ». "
                           "Vérifiez l'historique des envois de votre espace en ligne ; si rien n'est parti, "
                           "marquez-les comme non envoyés (Marquer…) avant de relancer.",
                     {{"n", i18n::format_count(static_cast<std::int64_t>(count))}, {"e", e}});
}

// A failure after requests the service accepted says how many it took.
std::string interrupted(std::uint64_t accepted_before, std::string e) {
    if (accepted_before == 0) return e;
    return i18n::say(singular_count(accepted_before) ? "Envoi interrompu après {n} destinataire accepté : {e}"
                                                     : "Envoi interrompu après {n} destinataires acceptés : {e}",
                     {{"n", i18n::format_count(static_cast<std::int64_t>(accepted_before))}, {"e", std::move(e)}});
}

// A request whose reply is lost keeps its recipients by their marks, which outlast the row's intent.
Result<void> mark_in_place_of_intent(store::CampaignDoc& doc, std::int64_t row, const std::vector<std::string>& tokens) {
    return store::in_transaction(doc.conn, [&]() -> Result<void> {
        if (auto cleared = store::delete_sending_results(doc, row); !cleared) return cleared;
        if (auto marked = store::mark_tokens_sent(doc, tokens); !marked) return Error(marked.error());
        return {};
    });
}

SendResult failed(const SendRequest& request, const std::vector<std::string>& tokens, tolapi::SendFailure failure,
                  bool test, const store::DocState& state, const std::string& work, std::uint64_t accepted_before) {
    SendResult out;
    std::string e = std::move(failure.message);
    if (e == tolapi::AUTH_RETRY) e = i18n::say("Votre session a expiré pendant l'envoi : reconnectez-vous.");
    if (failure.maybe_sent && !test) {
        if (auto held = hold_same(state, work); held.guard) (void)mark_in_place_of_intent(***held.guard, request.row, tokens);
        e = unconfirmed(request.count(), e);
        out.possiblyDelivered = true;
    }
    out.error = interrupted(accepted_before, std::move(e));
    return out;
}

// Before a real request's post its row holds the text it keeps should the process end before the reply: the
// next opening of this copy then knows which request may have left, and marks its intent's recipients sent.
Result<void> before_post(store::CampaignDoc& doc, const SendRequest& request, std::uint64_t accepted_before) {
    const std::string text = interrupted(
        accepted_before, unconfirmed(request.count(), i18n::say("l'application s'est arrêtée pendant l'envoi")));
    return store::set_unconfirmed_error(doc, request.row, text);
}

// A refusal that cannot have reached the service takes it back.
void after_refusal(store::CampaignDoc& doc, const SendRequest& request) {
    (void)store::set_unconfirmed_error(doc, request.row, std::nullopt);
}

}  // namespace

SendWorld service_world(const tolapi::ApiContext& context, bool auto_save) {
    SendWorld world;
    // One connection for all of a send's requests, kept as long as the service keeps it: no connection and
    // TLS handshake per request.
    world.post = [context, kept = std::make_shared<tolapi::KeptConnection>()](const json& body) {
        return tolapi::post_send(context, "/send", body, kept.get());
    };
    world.now = [] { return Clock::now(); };
    world.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    world.autoSave = auto_save;
    return world;
}

Result<bool> read_mode(std::string_view mode) {
    if (mode == "test") return true;
    if (mode == "real") return false;
    return fail(i18n::say("Paramètres invalides : {e}",
                          {{"e", i18n::say("mode d'envoi « {mode} » inconnu (test ou real)", {{"mode", mode}})}}));
}

std::optional<std::string> save_after_send(store::CampaignDoc& doc) {
    // A file moved or removed meanwhile is not made again where it was: the send is told where it went.
    if (doc.path && !files::stamp_path(*doc.path)) {
        auto written = files::write_sendings(doc);
        if (!written) return written.error();
    }
    auto saved = files::save_document(doc);
    if (saved) return std::nullopt;
    const std::string why = files::changed_on_disk(saved.error()).value_or(saved.error());
    options::write_diagnostic_log("enregistrement après l'envoi : " + why);
    return i18n::say("L'envoi est fait, mais l'enregistrement automatique de la campagne a échoué ({e}) : "
                     "enregistrez-la (Ctrl+S) pour garder son historique.",
                     {{"e", why}});
}

Result<json> send_batches(const store::DocState& state, const SendWorld& world, const Preparation& prep, bool test,
                          const std::optional<std::string>& scheduled_at) {
    if (!world.post) return fail(i18n::say("Accès à l'API non configuré."));
    const std::optional<std::string> scheduled = !test && non_blank(scheduled_at) ? scheduled_at : std::nullopt;
    auto prepared = prepare(state, world, prep, test, scheduled);
    if (!prepared) return fail(prepared.error());
    auto& requests = prepared->requests;
    const bool any_scheduled = std::ranges::any_of(requests, [](const SendRequest& r) { return r.scheduled.has_value(); });
    progress([&](SendProgress& p) {
        p.total = prepared->total;
        p.batches = prepared->batches;
        p.scheduled = any_scheduled;
    });

    std::vector<Outcome> results;
    std::uint64_t accepted = 0;
    std::vector<bool> unwritten(requests.size(), false);
    // The next body is built while the current one is posted; at most two are in memory. A build follows the
    // one before it, which reads the selection up to where the next one begins.
    auto build = [&prepared](std::size_t i) { return build_request(*prepared, prepared->requests[i]); };
    std::future<Result<Built>> next;
    if (!requests.empty()) next = std::async(std::launch::async, build, 0);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const SendRequest& request = requests[i];
        auto built = next.get();
        if (i + 1 < requests.size()) next = std::async(std::launch::async, build, i + 1);
        progress([&](SendProgress& p) {
            p.phase = "send";
            p.batch = request.batch;
        });
        if (!built) {
            results.push_back(counted(failed(request, {}, {built.error(), false}, test, state, prepared->work, accepted)));
            break;
        }
        // A real request's recipients count as sent, by its row's intent, from before its post until its reply
        // is recorded, so that a process killed in between never lets a later send reach them again.
        if (!test) {
            auto held = hold_same(state, prepared->work);
            auto marked = held.guard ? before_post(***held.guard, request, accepted) : Result<void>(fail(held.error));
            if (!marked) {
                results.push_back(counted(
                    failed(request, built->tokens, {marked.error(), false}, test, state, prepared->work, accepted)));
                break;
            }
        }
        auto posted = world.post(built->body);
        built->body = json();
        if (!posted) {
            if (!test && !posted.error().maybe_sent) {
                if (auto held = hold_same(state, prepared->work); held.guard) after_refusal(***held.guard, request);
            }
            results.push_back(counted(
                failed(request, built->tokens, std::move(posted.error()), test, state, prepared->work, accepted)));
            break;
        }
        SendResult result = parse_send_result(*posted, built->map);
        if (auto held = hold_same(state, prepared->work); held.guard) {
            store::CampaignDoc& doc = ***held.guard;
            // The recorded reply takes over from the intent; a reply not written keeps it.
            if (!record_result(doc, request.row, result, request.scheduled.has_value())) unwritten[i] = true;
        }
        base::test_point("send.reply_written");
        Outcome outcome = counted(std::move(result));
        if (!unwritten[i]) {
            // Swapped out rather than cleared, which would keep each list's buffer: a thousand results' worth
            // for every request until the finish.
            for (auto* list : {&outcome.result.accepted, &outcome.result.invalid, &outcome.result.filtered})
                std::vector<RecipientResult>().swap(*list);
        } else {
            outcome.tokens = std::move(built->tokens);
        }
        accepted += outcome.ok;
        results.push_back(std::move(outcome));
        progress([&](SendProgress& p) {
            p.done += request.count();
            p.ok = accepted;
        });
        // A reply that could not be written must not be followed by more: the finish writes it again first.
        if (unwritten[i]) break;
    }
    // A body built ahead for a request that will not leave is dropped before the finish, and the selection's
    // reader goes: the save writes the log back whole, which a reader would hold up.
    if (next.valid()) next.wait();
    prepared->recipients.reset();

    progress([](SendProgress& p) { p.phase = "finish"; });
    auto held = hold_same(state, prepared->work);
    if (!held.guard) return fail(held.error);
    store::CampaignDoc& doc = ***held.guard;
    store::set_checkpoint_pages(doc, store::kCheckpointPages);
    json ids = json::array();
    std::uint64_t ok = 0, invalid = 0, filtered = 0;
    base::Decimal cost;  // exact: a sum of the batches' decimal totals drifts in binary
    std::optional<std::string> error;
    bool maybe_delivered = false;
    std::uint64_t lost = 0;
    std::vector<std::string> lost_ids;
    std::optional<std::string> write_error;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const SendRequest& request = requests[i];
        Result<void> written;
        if (i >= results.size()) {
            written = sending::delete_sending(doc, request.row);
        } else if (const SendResult& r = results[i].result; !r.error) {
            ok += results[i].ok;
            invalid += results[i].invalid;
            filtered += results[i].filtered;
            cost += base::Decimal::from_double(r.totalCost).value_or(base::Decimal());
            if (r.sendingId) ids.push_back(*r.sendingId);
            if (unwritten[i]) {
                const auto& tokens = results[i].tokens;
                world.sleep(std::chrono::milliseconds(200));
                written = record_result(doc, request.row, r, request.scheduled.has_value());
                if (!written) {
                    // The service holds these recipients: never reach them again, even unrecorded.
                    (void)mark_in_place_of_intent(doc, request.row, tokens);
                    lost += results[i].ok;
                    if (r.sendingId) lost_ids.push_back(*r.sendingId);
                }
            }
        } else {
            maybe_delivered = maybe_delivered || r.possiblyDelivered;
            written = r.possiblyDelivered ? record_result(doc, request.row, r, false) : sending::delete_sending(doc, request.row);
            error = r.error;
        }
        if (!written && !write_error) write_error = written.error();
    }
    if (lost > 0 || (write_error && !error)) {
        std::string joined;
        for (const auto& id : lost_ids) joined += (joined.empty() ? "" : ", ") + id;
        if (lost == 0) {
            error = *write_error;
        } else {
            const bool singular = i18n::english() ? lost == 1 : lost < 2;
            error = i18n::say(singular ? "Le service a accepté {n} destinataire (envoi {ids}), mais son résultat n'a pas pu "
                                         "être enregistré dans la campagne ({e}) : il est marqué « envoyé »."
                                       : "Le service a accepté {n} destinataires (envois {ids}), mais leur résultat n'a "
                                         "pas pu être enregistré dans la campagne ({e}) : ils sont marqués « envoyé ».",
                              {{"n", i18n::format_count(static_cast<std::int64_t>(lost))},
                               {"ids", joined},
                               {"e", write_error.value_or("")}});
        }
    }
    const bool saving = world.autoSave && doc.path.has_value();
    if (error && ids.empty() && !maybe_delivered && ok == 0) {
        // The file learnt of the send before its first post: it learns that nothing left. Until it does, the other
        // copies count these recipients as sent, which the user must hear of.
        if (!test && doc.path)
            if (auto written = files::write_sendings(doc); !written) {
                options::write_diagnostic_log("enregistrement de l'envoi : " + written.error());
                const bool closed = !error->empty() && std::string_view(".!?").find(error->back()) != std::string_view::npos;
                return fail(*error + (closed ? " " : ". ") + written.error());
            }
        return fail(*error);
    }
    std::optional<std::string> save_error = saving ? save_after_send(doc) : std::nullopt;
    if (!saving && doc.path) {
        // Without the automatic save the file still learns of the send, and nothing else.
        auto written = files::write_sendings(doc);
        if (!written) {
            options::write_diagnostic_log("enregistrement de l'envoi : " + written.error());
            save_error = written.error();
        } else if (*written && prepared->clean && undo::commit_step(doc)) {
            // The send's marks leave the log an entry to settle first, which would move the change count past
            // the saved point.
            store::mark_saved(doc);
        }
    }

    std::string line = std::string("envoi ") + (test ? "de test" : "réel") + " : " + std::to_string(ids.size()) +
                       " lot(s), " + std::to_string(ok) + " accepté(s), " + std::to_string(filtered) + " filtré(s), " +
                       std::to_string(invalid) + " invalide(s), coût " + shortest(cost.to_double());
    if (error) line += ", erreur : " + *error;
    options::write_diagnostic_log(line);

    auto info = prep.state(doc);
    if (!info) return fail(info.error());
    std::optional<std::string> last;
    for (std::size_t i = 0; i < results.size(); ++i)
        if (requests[i].scheduled) last = requests[i].scheduled;
    auto opt = [](const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); };
    json result = {{"batches", prepared->batches},
                   {"cost", cost.to_double()},
                   {"error", opt(error)},
                   {"filtered", filtered},
                   {"invalid", invalid},
                   {"last", opt(last)},
                   {"ok", ok},
                   {"saveError", opt(save_error)},
                   {"scheduled", opt(requests.empty() ? std::nullopt : requests.front().scheduled)},
                   {"sendingIds", std::move(ids)},
                   {"test", test}};
    json out = std::move(*info);
    out["result"] = std::move(result);
    return out;
}

Result<json> send_campaign(const store::DocState& state, const SendWorld& world, const Preparation& prep,
                           std::string_view mode, const std::optional<std::string>& scheduled_at) {
    // A misspelt mode must not send for real past the blocklist refresh, which only "real" gets.
    auto read = read_mode(mode);
    if (!read) return fail(read.error());
    const bool test = *read;
    {
        auto guard = state.lock();
        if (!guard) return fail(guard.error());
        if (!**guard) return fail(i18n::say(api::kNoCampaign));
        if ((**guard)->sending) return fail(i18n::say(api::kSendingRuns));
        (**guard)->sending = true;
    }
    api::update_send_progress([&](std::optional<SendProgress>& p) {
        p = SendProgress{};
        p->phase = "prepare";
        p->test = test;
    });
    auto out = send_batches(state, world, prep, test, scheduled_at);
    api::update_send_progress([](std::optional<SendProgress>& p) { p.reset(); });
    if (auto guard = state.lock(); guard && **guard) (**guard)->sending = false;
    return out;
}

}  // namespace tolvix::sending
