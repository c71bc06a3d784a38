// The linked list source through the operation front: the link an import makes, the refresh previewed and
// applied as one undo step, its refusals, and the account's list read again without touching what is staged.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "fake_service.h"
#include "ops_fixture.h"
#include "test_env.h"

namespace tolvix {
namespace {

using api::Json;

// Drives the life of a linked list: an import with link on records where the rows came from,
// source_sync compares that source with the campaign, and the same call with apply on changes the
// rows and the link together. Tests edit the CSV file, the clock or the computer's identity
// between calls, then compare the plan, the stored link and the undo label. A null answer from
// source_get means there is no link.
class SourceOps : public test::OpsFixture {
protected:
    void SetUp() override {
        OpsFixture::SetUp();
        fakes::TestEnv::get().reset();
    }
    // Built from the base fixture's directory, which exists by the time this member is
    // initialised.
    std::filesystem::path csv = dir.path() / "clients.csv";
    // The null delimiter, encoding and header leave the reader to work them out from the bytes.
    Json source() const {
        return {{"kind", "csv"}, {"path", csv.string()}, {"delimiter", nullptr}, {"encoding", nullptr}, {"header", nullptr}};
    }
    // Binary mode keeps the bytes as given, and truncation replaces the previous list. The
    // temporary stream closes at the end of the statement, so the next operation reads the
    // complete file.
    void write(const std::string& bytes) { std::ofstream(csv, std::ios::binary | std::ios::trunc) << bytes; }
    // A CSV list imported with its city in a new column and kept linked.
    Json import_linked(const std::string& bytes) {
        // The preview has to come first, as its proposed mapping is what the commit needs. The
        // same source is sent twice, so the file must not change in between.
        write(bytes);
        auto preview = ok("import_preview", Json{{"source", source()}}.dump());
        return ok("import_commit", Json{{"source", source()}, {"mapping", preview["mapping"]}, {"link", true}}.dump());
    }
    // With apply false the call only compares; with true it changes the list. Other arguments,
    // such as trust, removeMissing or expected, are passed in more, which is taken by value
    // because apply is added to it.
    Json sync(bool apply, Json more = Json::object()) {
        more["apply"] = apply;
        return ok("source_sync", more.dump());
    }
    std::string sync_err(bool apply, Json more = Json::object()) {
        more["apply"] = apply;
        return err("source_sync", more.dump());
    }
    // Makes the next operation believe it runs on another computer by replacing the stored
    // identity. The app directory must already exist, since opening a stream does not create it.
    void set_poste(const std::string& id) { std::ofstream(dir.path() / "app" / "poste.id", std::ios::trunc) << id; }
    std::string poste() {
        std::ifstream in(dir.path() / "app" / "poste.id");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Three numbers, each with its own city, so that a change to one row can be told from a change
    // to another.
    static constexpr const char* kList = "Téléphone;Ville\n0611111111;Lyon\n0622222222;Nice\n0633333333;Metz\n";
};

TEST_F(SourceOps, ACsvLinkIsRefreshedFromTheEditedFileAsOneUndoStep) {
    ok("doc_new");
    auto committed = import_linked(kList);
    EXPECT_EQ(committed["info"]["listSource"]["label"], "clients.csv");
    EXPECT_FALSE(committed.contains("warning"));
    auto linked = ok("source_get");
    EXPECT_EQ(linked["origin"]["kind"], "file");
    EXPECT_EQ(linked["origin"]["source"]["path"], csv.string());
    // The import did not mention missing numbers: removing them is what a new link starts with.
    EXPECT_EQ(linked["removeMissing"], true);
    EXPECT_EQ(linked["linkedAt"], "2025-03-04T10:00:00Z");
    EXPECT_EQ(linked["lastSync"], nullptr);
    // The link remembers the computer that made it; later refreshes compare this owner with the
    // current identity.
    EXPECT_EQ(linked["owner"], poste());
    EXPECT_EQ(linked["mapping"][0], (Json{"Téléphone", {{"kind", "phone"}}}));

    // One row per outcome against the imported list: 0611111111 changes city, 0622222222 stays,
    // 0644444444 is new and 0633333333 is gone.
    write("Téléphone;Ville\n0611111111;Paris\n0622222222;Nice\n0644444444;Caen\n");
    auto preview = sync(false);
    const Json plan = preview["plan"];
    EXPECT_EQ(plan["sourceRows"], 3);
    EXPECT_EQ(plan["added"], 1);
    EXPECT_EQ(plan["updated"], 1);
    EXPECT_EQ(plan["unchanged"], 1);
    EXPECT_EQ(plan["missing"], 1);
    EXPECT_EQ(plan["addedSample"], Json{"0644444444"});
    EXPECT_EQ(plan["missingSample"], Json{"0633333333"});
    EXPECT_EQ(preview["source"]["lastSync"], nullptr) << "a preview stores nothing";
    EXPECT_EQ(preview["info"]["undo"], "l'import") << "a preview opens no step";

    // Moves the fixture's clock from 10:00 to 12:00 so that lastSync can be told from linkedAt.
    now += std::chrono::hours{2};
    // The expected pair repeats counts from the preview, so that the refresh is refused if the
    // source has moved on since. Here they match and the plan applied equals the one shown.
    auto applied = sync(true, {{"expected", {1, 1}}});
    EXPECT_EQ(applied["plan"], plan);
    EXPECT_EQ(applied["source"]["lastSync"], "2025-03-04T12:00:00Z");
    EXPECT_EQ(applied["info"]["listSource"]["lastSync"], "2025-03-04T12:00:00Z");
    EXPECT_EQ(applied["info"]["counts"]["total"], 3);
    EXPECT_EQ(applied["info"]["undo"], "la mise à jour depuis la source");
    // The list now holds what the file holds, so a new comparison finds its three rows unchanged.
    EXPECT_EQ(sync(false)["plan"]["unchanged"], 3);
    EXPECT_NE(fakes::TestEnv::get().log_text().find("liste mise à jour depuis sa source : +1 ~1 -1"), std::string::npos);

    // Undone, the rows are as before the refresh: the same plan again.
    ok("undo");
    EXPECT_EQ(sync(false)["plan"], plan);
}

// The link is part of what an import or an applied refresh changed: undo and redo give it back as it was, so
// that the next refresh compares the rows with the link that goes with them.
TEST_F(SourceOps, UndoAndRedoGiveTheLinkBackWithTheRows) {
    ok("doc_new");
    import_linked(kList);
    // The whole link is kept for comparison, so any field that undo failed to restore would show
    // up.
    const Json linked = ok("source_get");
    ASSERT_TRUE(linked.is_object());

    // Undoing the import takes the rows and the link away together; without a link, a refresh is
    // refused instead of comparing an empty list.
    auto undone = ok("undo");
    EXPECT_EQ(undone["label"], "l'import");
    EXPECT_EQ(undone["info"]["counts"]["total"], 0);
    EXPECT_EQ(undone["info"]["listSource"], nullptr);
    EXPECT_EQ(ok("source_get"), nullptr);
    EXPECT_EQ(sync_err(false), "Cette liste n'est reliée à aucune source.");
    EXPECT_EQ(ok("redo")["info"]["counts"]["total"], 3);
    EXPECT_EQ(ok("source_get"), linked);

    // A refresh from another computer, which adopts it and keeps the missing numbers.
    write("Téléphone;Ville\n0611111111;Paris\n0644444444;Caen\n");
    set_poste("poste-de-bureau");
    now += std::chrono::hours{2};
    // Trust is needed because the owner no longer matches. Turning removeMissing off is saved in
    // the link, so this refresh changes three of its fields: lastSync, owner and removeMissing.
    auto applied = sync(true, {{"trust", true}, {"removeMissing", false}});
    const Json refreshed = applied["source"];
    ASSERT_EQ(refreshed["lastSync"], "2025-03-04T12:00:00Z");
    ASSERT_EQ(refreshed["owner"], "poste-de-bureau");
    ASSERT_EQ(refreshed["removeMissing"], false);

    EXPECT_EQ(ok("undo")["label"], "la mise à jour depuis la source");
    // Undo must bring back the old owner, the null lastSync and removeMissing on, not just the
    // rows; redo then restores the refreshed values.
    EXPECT_EQ(ok("source_get"), linked);
    EXPECT_EQ(ok("redo")["info"]["listSource"]["lastSync"], "2025-03-04T12:00:00Z");
    EXPECT_EQ(ok("source_get"), refreshed);
    // The file has two rows and both match after redo. The numbers kept although missing from the
    // file are not part of this count.
    EXPECT_EQ(sync(false)["plan"]["unchanged"], 2);
}

TEST_F(SourceOps, ALinkFromAnotherComputerWaitsForTrust) {
    ok("doc_new");
    import_linked(kList);
    set_poste("poste-de-bureau");
    // The message starts with a fixed code, followed by a description of the source that would be
    // read, so the user can judge it before trusting it.
    const std::string foreign = "SOURCE_FOREIGN:le fichier " + csv.string();
    EXPECT_EQ(sync_err(false), foreign);
    // Trust lets a preview through once, but the owner in its answer is still the stored one, so
    // the next call without trust is refused again.
    EXPECT_EQ(sync(false, {{"trust", true}})["source"]["owner"], Json(ok("source_get")["owner"]));
    EXPECT_EQ(sync_err(false), foreign) << "only an applied refresh adopts the computer";
    // Applying stores the current computer as owner, which is why the last preview needs no trust.
    EXPECT_EQ(sync(true, {{"trust", true}})["source"]["owner"], "poste-de-bureau");
    EXPECT_TRUE(sync(false)["plan"].is_object());
}

TEST_F(SourceOps, RefusalsLeaveTheListAsItWas) {
    ok("doc_new");
    EXPECT_EQ(sync_err(false), "Cette liste n'est reliée à aucune source.");
    import_linked(kList);

    // Only the header is left. The preview still answers, with the three numbers missing, but
    // applying is refused because it would remove them all.
    write("Téléphone;Ville\n");
    EXPECT_EQ(sync(false)["plan"]["missing"], 3);
    EXPECT_EQ(sync_err(true), "La source ne renvoie aucun numéro : mise à jour refusée (elle aurait vidé la liste). "
                              "Vérifiez la source.");
    // With removeMissing off nothing would be removed, so the same empty source is accepted: the
    // three numbers stay and the choice is saved.
    auto kept = sync(true, {{"removeMissing", false}});
    EXPECT_EQ(kept["info"]["counts"]["total"], 3);
    EXPECT_EQ(kept["source"]["removeMissing"], false);

    // The file has one row more than the list, so the plan adds 1 where the caller expected 0. The
    // mismatch stops the refresh before any row is written.
    write(std::string(kList) + "0655555555;Caen\n");
    EXPECT_EQ(sync_err(true, {{"expected", {0, 0}}}),
              "La source a changé depuis l'aperçu : vérifiez de nouveau avant de mettre à jour.");
    EXPECT_EQ(ok("doc_info")["counts"]["total"], 3);

    std::filesystem::remove(csv);
    EXPECT_FALSE(sync_err(false).empty());

    auto unlinked = ok("source_unlink");
    EXPECT_EQ(unlinked["listSource"], nullptr);
    EXPECT_EQ(ok("source_get"), nullptr);
    // Unlinking a list that has no link succeeds and changes nothing.
    ok("source_unlink");
    EXPECT_EQ(sync_err(false), "Cette liste n'est reliée à aucune source.");
}

TEST_F(SourceOps, AnUnreadableLinkIsNoLink) {
    ok("doc_new");
    import_linked(kList);
    {
        auto guard = call.doc.lock();
        ASSERT_TRUE(guard && **guard);
        // The setting stays valid JSON but loses one field. A link that cannot be read in full is
        // treated as absent: source_get gives null and a refresh is refused as for an unlinked
        // list.
        ASSERT_TRUE((**guard)->conn.exec("UPDATE settings SET value = json_remove(value, '$.linkedAt') WHERE key = 'listSource'"));
    }
    EXPECT_EQ(ok("source_get"), nullptr);
    EXPECT_EQ(sync_err(false), "Cette liste n'est reliée à aucune source.");
}

TEST_F(SourceOps, ALinkThatCannotBeStoredStillReportsTheImport) {
    ok("doc_new");
    {
        auto guard = call.doc.lock();
        ASSERT_TRUE(guard && **guard);
        // The trigger makes just the insert of the link fail and leaves the import's other writes
        // alone. Being temporary, it belongs to this connection and never enters the campaign
        // file, so it has to be created after doc_new.
        ASSERT_TRUE((**guard)->conn.exec("CREATE TEMP TRIGGER refuse_link BEFORE INSERT ON main.settings "
                                         "WHEN NEW.key = 'listSource' BEGIN SELECT RAISE(ABORT, 'disque plein'); END"));
    }
    auto committed = import_linked(kList);
    EXPECT_EQ(committed["report"]["added"], 3);
    // The reason reaches the caller as a warning beside a normal report: the three rows are in and
    // the import is not undone for want of a link.
    EXPECT_NE(committed["warning"].get<std::string>().find("disque plein"), std::string::npos) << committed["warning"];
    EXPECT_EQ(committed["info"]["listSource"], nullptr);
}

TEST_F(SourceOps, PastedTextIsNeverLinked) {
    ok("doc_new");
    import_linked(kList);
    // Pasted text has no place to be read from again. The link asked for is ignored, and the CSV
    // link made earlier stays.
    const Json paste = {{"kind", "paste"}, {"text", "0699999999"}};
    auto preview = ok("import_preview", Json{{"source", paste}}.dump());
    ok("import_commit", Json{{"source", paste}, {"mapping", preview["mapping"]}, {"link", true}}.dump());
    EXPECT_EQ(ok("source_get")["label"], "clients.csv");
}

// Replaces the CSV file with a list of the account served by a fake: staging reads it, committing
// links it, and a refresh reads it again from the service.
class AccountListSource : public SourceOps {
protected:
    // The token accepted by the fake must be the one placed in the context. List 42 is registered
    // before a campaign is opened, ready for link to stage it.
    void SetUp() override {
        SourceOps::SetUp();
        service.accept_token("tok");
        list(42, "Voisins", {"0611111111", "0622222222"});
        call.api = tolapi::ApiContext{service.base_url(), "tok"};
        ok("doc_new");
    }
    // Registers the two replies a list needs, its details and its contacts. Calling it again for
    // the same id changes what the next read returns. A gate, when given, holds back the contacts
    // reply only.
    void list(int id, const std::string& name, const std::vector<std::string>& phones, std::shared_ptr<fakes::Gate> hold = {}) {
        const std::string path = "/lists/" + std::to_string(id);
        service.on("GET", path, fakes::Reply::json(200, {{"ListName", name}, {"BaseFields", Json::array()}}));
        Json contacts = Json::array();
        for (const auto& phone : phones) contacts.push_back({{"phone", phone}});
        auto reply = fakes::Reply::json(200, contacts);
        reply.hold = std::move(hold);
        service.on("GET", path + "/contacts", reply);
    }
    Json stage(int id) { return ok("import_stage_list", Json{{"listId", id}}.dump()); }
    // Stages the list and commits it with the proposed mapping. The link records the staging
    // operation and its arguments, so a refresh can repeat the read.
    void link(int id) {
        auto preview = stage(id);
        ok("import_commit", Json{{"source", {{"kind", "staged"}}}, {"mapping", preview["mapping"]}, {"link", true}}.dump());
    }
    fakes::FakeService service;
};

TEST_F(AccountListSource, TheRefreshReadsTheListItselfAndLeavesTheStagedRowsAlone) {
    link(42);
    auto linked = ok("source_get");
    // The origin holds what is needed to run the read again: the command and the list's id. The
    // list of secrets is empty for this connector.
    EXPECT_EQ(linked["origin"], (Json{{"kind", "connector"}, {"command", "import_stage_list"}, {"args", {{"listId", 42}}},
                                      {"connector", "list"}, {"secrets", Json::array()}}));

    // Another import waits, staged, while the list is refreshed.
    list(43, "Autres", {"0799999999"});
    // List 43 is staged and never committed, so its rows wait in the campaign while list 42 is
    // refreshed.
    stage(43);
    // 0622222222 leaves and 0633333333 arrives, hence one added and one missing.
    list(42, "Voisins", {"0611111111", "0633333333"});
    auto applied = sync(true);
    EXPECT_EQ(applied["plan"]["added"], 1);
    EXPECT_EQ(applied["plan"]["missing"], 1);
    auto guard = call.doc.lock();
    ASSERT_TRUE(guard && **guard);
    ASSERT_TRUE((**guard)->staged_rows);
    // The refresh must not go through the staging area: the rows and the arguments waiting there
    // are still those of list 43, and a later commit would use both.
    EXPECT_EQ((**guard)->staged_rows->rows, (std::vector<std::vector<std::string>>{{"0799999999"}}));
    ASSERT_TRUE((**guard)->pending_stage);
    EXPECT_EQ((**guard)->pending_stage->second, (Json{{"listId", 43}}));
}

TEST_F(AccountListSource, ACampaignOpenedDuringTheReadIsLeftAlone) {
    link(42);
    // The gate is shared by the reply and the test, so the read can be stopped half-way and
    // released at a chosen moment.
    auto gate = std::make_shared<fakes::Gate>();
    list(42, "Voisins", {"0611111111", "0644444444"}, gate);
    // The refresh runs on its own thread and blocks on the held reply. The first contacts request
    // came from the staging in link, so a count of 2 means the refresh has reached its read.
    auto refresh = std::async(std::launch::async, [this] { return run("source_sync", R"({"apply": false})"); });
    while (service.calls("GET", "/lists/42/contacts") < 2) std::this_thread::yield();
    // Opens a new campaign while the read is still waiting, so the rows it brings back belong to a
    // campaign that is no longer the open one.
    ok("doc_new");
    // The release has to come before get, which would otherwise wait for a reply that never
    // arrives.
    gate->release();
    auto refreshed = refresh.get();
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(), "La campagne a changé pendant la lecture de la source : rien n'a été modifié.");
    EXPECT_EQ(ok("doc_info")["counts"]["total"], 0);
}

TEST_F(AccountListSource, AStagingWhosePreviewFailsKeepsNoRows) {
    // A first staging succeeds, so there are older rows and arguments in the campaign for the
    // failed one to be confused with.
    stage(42);
    list(43, "Autres", {"0799999999"});
    {
        auto guard = call.doc.lock();
        ASSERT_TRUE(guard && **guard);
        // Renaming the table makes the preview fail inside the campaign while list 43 itself can
        // still be read from the service.
        ASSERT_TRUE((**guard)->conn.exec("ALTER TABLE columns RENAME TO columns_away"));
    }
    EXPECT_FALSE(err("import_stage_list", R"({"listId": 43})").empty());
    {
        auto guard = call.doc.lock();
        ASSERT_TRUE(guard && **guard);
        // The table is put back so that the commit below fails for want of rows and not for want
        // of the table.
        ASSERT_TRUE((**guard)->conn.exec("ALTER TABLE columns_away RENAME TO columns"));
        EXPECT_FALSE((**guard)->staged_rows) << "list 43's rows would be linked to list 42's arguments";
    }
    EXPECT_EQ(err("import_commit", R"({"source": {"kind": "staged"}, "mapping": [{"kind": "phone"}], "link": true})"),
              "Les données à importer ne sont plus disponibles : relancez l'import.");
}

}  // namespace
}  // namespace tolvix
