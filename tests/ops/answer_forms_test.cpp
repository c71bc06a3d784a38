// What the page receives, as the window's channel writes it: arguments refused as the record rules refuse them,
// records with their keys in the order the page and the exports list them, maps sorted, and an export of a
// selection in the order the user made it.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ops/core/progress.h"
#include "ops/router.h"
#include "records/codecs/all.h"
#include "rows_fixture.h"
#include "shell/channel.h"
#include "update/check.h"

namespace tolvix {
namespace {

using api::Json;
using api::OrderedJson;

// The text the window hands the page for one answer.
std::string wire(Result<OrderedJson> answer) {
    // The sink writes into a local by reference, so the outcome has to be delivered before
    // answer() returns. If it were delivered later, this would return an empty text.
    std::string text;
    shell::Responder reply("doc_call", [&](shell::Outcome outcome) { text = std::move(outcome).to_json().dump(); });
    reply.answer(std::move(answer));
    return text;
}

// Binary mode keeps the "\r\n" line ends as the export wrote them, so the expected texts can spell
// them out. A file that cannot be opened reads as an empty text, which then shows up as a mismatch
// in the comparison.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The keys of an object, in the order the text gives them.
std::string keys_of(const OrderedJson& object) {
    // Iteration over an OrderedJson follows insertion order, which is what makes this text a check
    // of key order. An empty object gives an empty text, and two keys "a" and "b" give "a,b".
    std::string keys;
    for (const auto& [key, value] : object.items()) keys += (keys.empty() ? "" : ",") + key;
    return keys;
}

// Adds to the rows fixture a way to turn a refused call into plain text, so that refusals fit the
// same table as the answers.
class AnswerForms : public test::RowsFixture {
protected:
    // Gives the error text of a refused call. A call that is accepted gives "answered " and its
    // result instead, so a missing refusal fails the comparison and shows what came back, with no
    // access to an error that does not exist.
    std::string refusal(const std::string& name, const std::string& args) {
        auto answer = run(name, args);
        return answer ? "answered " + records::to_text(*answer) : answer.error();
    }
};

// One table drives the whole test: a case is a name, a function giving a text, and the exact text
// expected. The three rows inserted here serve the export cases at the end.
TEST_F(AnswerForms, ArgumentsRecordsAndExportsAsThePageGetsThem) {
    const auto ids = insert({"0611111111", "0622222222", "0633333333"});
    ASSERT_EQ(ids.size(), 3u);
    // The view lists the rows in insertion order. The export cases rely on this, since they pass
    // the ids in another order and must not get the view's order back.
    ASSERT_EQ(view(), ids);
    // The path is pasted unescaped into the expected JSON further down, so it must hold no
    // character that JSON would escape. Both export cases write to this same file.
    const std::string out = (dir.path() / "selection.csv").string();
    // Joins the answer and the file's content with a space, so one comparison covers both. The
    // operation has finished before the file is read, and the file is read within the same case,
    // before the next export replaces it.
    const auto export_of = [&](const std::vector<std::int64_t>& listed) {
        const Json spec{{"path", out}, {"encoding", "utf8"}};
        auto answer = run_json("export_rows", Json{{"target", records::parse_json(ids_target(listed)).value()}, {"spec", spec}});
        return wire(std::move(answer)) + " " + file_text(out);
    };

    // The records are filled by position, so a field added or moved in their declaration shifts
    // the values here. The total of 2 beside a single entry shows that it is written as given and
    // not counted from the entries.
    ListPage page{2, {{"33612345678", "+33 6 12 34 56 78", "FR", "2026-01-02T03:04:05Z", "manual"}}};
    ResultCounts counts{5, 3, 1, 1, 0, 2, 1, 0.5};
    // The two empty optionals, scheduledFor and statusesAt, must appear as null in the answer and
    // not be dropped from it.
    ResultGroup group{7, "Soldes", "2026-01-02T03:04:05Z", std::nullopt, 2, std::nullopt, counts};
    // Seven values for a record that is written with eight keys: the last, "display", keeps its
    // default and is expected as an empty string. The reply below leaves it out in the same way.
    StatusRow status{4, "0611111111", "delivered", "Reçu", "2026-01-02", "2026-01-03", "Durand"};
    ReplyRow reply{std::nullopt, "33611111111", "STOP", "2026-01-04", ""};
    CheckItem item{"text", "Message", "Texte", "error", "Le message est vide.", {"a"}, "message", std::nullopt};
    CheckStep step{"message", "text", "error", "Le message est vide.", "message", std::nullopt};
    // Only the key order of this report is compared, so the number of rows set here does not show
    // in the expected text.
    LegacyReport report;
    report.rows = 3;
    update::UpdateInfo update{"2.1.0", "2.0.0", std::nullopt, 1767225600};

    // The outcome is a function, not a text, so a case does its work when the loop reaches it and
    // not while the table is being built. The lambdas refer to the locals above, which outlive the
    // table.
    struct Case {
        std::string what;
        std::function<std::string()> outcome;
        std::string expected;
    };
    const std::vector<Case> cases{
        // A whole argument of null is no record, whatever defaults its fields have.
        {"checklist_run null", [&] { return refusal("checklist_run", "null"); },
         "Paramètres invalides : invalid type: null, expected struct A"},
        {"api_cost null", [&] { return refusal("api_cost", "null"); },
         "Paramètres invalides : invalid type: null, expected struct A"},
        {"results_refresh null", [&] { return refusal("results_refresh", "null"); },
         "Paramètres invalides : invalid type: null, expected struct GroupOpt"},
        // A default is what an absent key takes; a null is read as the field's type.
        {"lists_page search null",
         [&] { return refusal("lists_page", R"({"account": "x", "kind": "blacklist", "search": null, "offset": 0, "limit": 200})"); },
         "Paramètres invalides : invalid type: null, expected a string"},
        {"lists_numbers search null",
         [&] { return refusal("lists_numbers", R"({"account": "x", "kind": "blacklist", "search": null})"); },
         "Paramètres invalides : invalid type: null, expected a string"},

        // Records in their own order, maps sorted around them.
        {"ListPage and BlocklistEntry", [&] { return wire(api::value_json(page)); },
         R"({"ok":true,"value":{"total":2,"entries":[{"msisdn":"33612345678","display":"+33 6 12 34 56 78","country":"FR",)"
         R"("addedAt":"2026-01-02T03:04:05Z","source":"manual"}]}})"},
        {"BlocklistState", [&] { return wire(api::value_json(BlocklistState{blocklists::Kind::bouncelist, 4, std::nullopt, "x"})); },
         R"({"ok":true,"value":{"kind":"bouncelist","count":4,"syncedAt":null,"error":"x"}})"},
        {"BlocklistProgress through lists_progress",
         [&] {
             // The progress lives in a slot outside the fixture, so the case fills it, reads it
             // through the operation and empties it again. The values go in as op, phase, done,
             // total, kind, while the answer lists kind second: the written order is not the
             // declared one.
             api::update_blocklist_progress([](std::optional<BlocklistProgress>& slot) {
                 slot = BlocklistProgress{"sync", "store", 1, 2, blocklists::Kind::blacklist};
             });
             auto answer = wire(run("lists_progress"));
             // Emptied after the answer has been turned into text, so that later cases and tests
             // do not find a progress left running.
             api::update_blocklist_progress([](std::optional<BlocklistProgress>& slot) { slot.reset(); });
             return answer;
         },
         R"({"ok":true,"value":{"op":"sync","kind":"blacklist","phase":"store","done":1,"total":2}})"},
        {"ResultGroup and ResultCounts", [&] { return wire(api::value_json(group)); },
         R"({"ok":true,"value":{"groupId":7,"campaignName":"Soldes","requestedAt":"2026-01-02T03:04:05Z",)"
         R"("scheduledFor":null,"batches":2,"statusesAt":null,"counts":{"sent":5,"delivered":3,"pending":1,"failed":1,)"
         R"("unknown":0,"replies":2,"repliers":1,"cost":0.5}}})"},
        {"StatusRow", [&] { return wire(api::value_json(status)); },
         R"({"ok":true,"value":{"rowId":4,"phone":"0611111111","state":"delivered","label":"Reçu","sentAt":"2026-01-02",)"
         R"("updatedAt":"2026-01-03","firstValue":"Durand","display":""}})"},
        {"ReplyRow", [&] { return wire(api::value_json(reply)); },
         R"({"ok":true,"value":{"rowId":null,"fromNumber":"33611111111","message":"STOP","receivedAt":"2026-01-04","firstValue":"","display":""}})"},
        {"CheckItem", [&] { return wire(api::value_json(item)); },
         R"({"ok":true,"value":{"id":"text","group":"Message","label":"Texte","status":"error","summary":"Le message est vide.",)"
         R"("details":["a"],"fix":"message","show":null}})"},
        {"CheckStep", [&] { return wire(api::value_json(step)); },
         R"({"ok":true,"value":{"step":"message","id":"text","status":"error","summary":"Le message est vide.","fix":"message","show":null}})"},
        {"checklist_run: a sorted map of CheckItem",
         [&] {
             // Returning the error as the outcome makes a failed call show its message in the
             // comparison. The text joins two levels: the sorted keys of the map, then the keys of
             // its first item in record order.
             auto answer = run("checklist_run");
             if (!answer) return answer.error();
             const auto& items = (*answer)["items"];
             // front() on an empty list is undefined, so an empty list gives "no item", which
             // differs from the expected text and fails the case cleanly.
             return keys_of(*answer) + " / " + (items.empty() ? std::string("no item") : keys_of(items.front()));
         },
         "at,errors,items,online,warnings / id,group,label,status,summary,details,fix,show"},
        {"steps: a sorted map of CheckStep",
         [&] {
             // Built like the checklist case: sorted outer keys, then the first point's keys in
             // record order, where "step" comes before "id".
             auto answer = run("steps");
             if (!answer) return answer.error();
             const auto& points = (*answer)["points"];
             return keys_of(*answer) + " / " + (points.empty() ? std::string("no point") : keys_of(points.front()));
         },
         "lastSent,nextScheduled,points,selected,total,upcoming / step,id,status,summary,fix,show"},
        {"LegacyReport", [&] { return keys_of(*api::value_json(report)); },
         "rows,columns,renamed,invalid,duplicate,highlighted,unknownColors,blacklist,bouncelist,alreadySent,sendings,message,"
         "unconvertedFields,functions,functionsToRedo,testNumbers,stopRuleChanged,skippedRows,droppedFilter"},
        {"HistoryExportResult", [&] { return wire(api::value_json(HistoryExportResult{"h.csv", 2, 5, {"Soldes (02/01/2026)"}})); },
         R"x({"ok":true,"value":{"path":"h.csv","sendings":2,"rows":5,"failed":["Soldes (02/01/2026)"]}})x"},
        {"UpdateInfo", [&] {
             // The value goes through resolve(), the responder's path for a success, where wire()
             // passes a Result to answer(). The outcome is still wrapped in "ok" and "value".
             std::string text;
             shell::Responder answer("update_check", [&](shell::Outcome outcome) { text = std::move(outcome).to_json().dump(); });
             answer.resolve(update::to_json(update));
             return text;
         },
         R"({"ok":true,"value":{"version":"2.1.0","currentVersion":"2.0.0","notes":null,"date":1767225600}})"},
        // The summary keeps the sorted order of its own record.
        {"DocInfo stays sorted", [&] { return keys_of((*run("doc_info"))["counts"]); },
         "blacklist,bouncelist,duplicate,filtered,invalid,ok,total"},

        // A selection is exported as listed, each row once; the result's keys in ascending order.
        {"export_rows of a selection out of view order", [&] { return export_of({ids[2], ids[0], ids[1]}); },
         R"({"ok":true,"value":{"path":")" + out + R"(","replacedChars":0,"rows":3}} )"
         "Téléphone;Nom;Prénom\r\n0633333333;;\r\n0611111111;;\r\n0622222222;;\r\n"},
        {"export_rows of a selection listing a row twice", [&] { return export_of({ids[1], ids[0], ids[1]}); },
         R"({"ok":true,"value":{"path":")" + out + R"(","replacedChars":0,"rows":2}} )"
         "Téléphone;Nom;Prénom\r\n0622222222;;\r\n0611111111;;\r\n"},
    };
    // EXPECT lets the remaining cases run after a mismatch, and the case name tells which one
    // failed. The outcomes run in table order.
    for (const auto& c : cases) EXPECT_EQ(c.outcome(), c.expected) << c.what;
}

}  // namespace
}  // namespace tolvix
