/*
 * Runs the campaign file operations by name with JSON arguments, as the page would, and checks
 * both the answers and what is left on disk. A campaign goes through creation, saving, opening,
 * replacement, recovery and closing, while the tests watch the work folder, the lock file beside
 * the campaign and the list of recent files. The fixture holds one open document behind a lock;
 * its helpers change that document directly to set up rows or sendings, and the operations then
 * act on the same state. Refusals are compared by their user texts, and usually followed by a
 * check that the open campaign did not change.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <zip.h>

#include "jet_writer.h"
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <vector>

#include "ops/core/call.h"
#include "records/codecs/document.h"
#include "ops_fixture.h"
#include "side_faults.h"
#include "store/rows.h"
#include "store/token.h"
#include "store/undo/undo.h"

namespace tolvix::test {
namespace {

namespace fs = std::filesystem;
using api::Json;
using namespace std::chrono;

// A file that cannot be opened gives an empty string, not a failure. Binary mode keeps the bytes
// as they are, so two readings can be compared to show that a file was not rewritten.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Campaigns are written in their own folder, files(), apart from the work copies and the recent
// list, so that names_in_files() shows exactly what a save leaves beside a campaign.
class CampaignFiles : public OpsFixture {
protected:
    void SetUp() override {
        OpsFixture::SetUp();
        fs::create_directories(files());
    }

    fs::path files() const { return dir.path() / "files"; }
    std::string file(const std::string& name) const { return (files() / name).string(); }
    std::string path_arg(const std::string& path) const { return Json{{"path", path}}.dump(); }

    // work runs with the document lock held, so it must not call an operation that takes the same
    // lock. The assertion needs both an unbroken lock and an open campaign; when it fails it
    // leaves this helper alone, and the calling test goes on.
    void with_doc(const std::function<void(store::CampaignDoc&)>& work) {
        auto guard = call.doc.lock();
        ASSERT_TRUE(guard && **guard);
        work(***guard);
    }

    // Writes straight to the store without an undo step or a save. The rows all carry the same
    // number, so the totals checked later count rows, duplicates included.
    void add_rows(int n) {
        with_doc([&](store::CampaignDoc& doc) {
            std::vector<RowIn> rows(n, RowIn{.phone = "0612345678", .values = {}});
            ASSERT_TRUE(store::insert_recipients(doc, rows, std::nullopt));
        });
    }

    // Adds a finished sending to the campaign's history. This is separate from set_sending, which
    // makes the operations believe that a sending is running now.
    void add_sending(const std::string& kind, const std::string& requested_at) {
        with_doc([&](store::CampaignDoc& doc) {
            auto stmt = doc.conn.prepare(
                "INSERT INTO sendings (kind, campaign_name, status, requested_at, nb_requested) "
                "VALUES (?1, 'c', 'done', ?2, 1)");
            ASSERT_TRUE(stmt && stmt->bind_values(kind, requested_at) && stmt->run());
        });
    }

    std::int64_t sendings_count() {
        // A failed assertion inside the lambda only leaves the lambda, so the function then
        // returns -1, which no real count can equal.
        std::int64_t count = -1;
        with_doc([&](store::CampaignDoc& doc) {
            auto stmt = doc.conn.prepare("SELECT COUNT(*) FROM sendings");
            ASSERT_TRUE(stmt);
            auto row = stmt->step();
            ASSERT_TRUE(row && *row);
            count = stmt->integer(0);
        });
        return count;
    }

    // A campaign saved under the given name, open.
    Json saved_campaign(const std::string& name) {
        // Starting from a new untitled campaign makes the save below its first one. The name is
        // given without extension and the operation adds it: "a" becomes a.tolvix.
        ok("doc_new", "null");
        return ok("doc_save", path_arg(file(name)));
    }

    // The exception is thrown while the guard is alive, so the lock is released by unwinding,
    // which marks it as broken for later operations. The catch keeps the exception inside this
    // helper.
    void break_lock() {
        try {
            auto guard = call.doc.lock();
            throw std::runtime_error("holder fails");
        } catch (const std::runtime_error&) {
        }
    }

    // Reads the file itself instead of calling recents_list, to check what was really stored. Text
    // that does not parse records a failure and gives a null value, so the caller does not
    // dereference an empty result.
    Json recents() {
        auto json = records::parse_json(read_all(call.recents_file));
        EXPECT_TRUE(json);
        return json ? *json : Json();
    }

    std::string sending_refusal() const { return i18n::say(api::kSendingRuns); }

    // Counts the .db files alone: a companion such as x.db-journal has the extension .db-journal
    // and is left out.
    std::size_t work_copies() const {
        std::size_t copies = 0;
        for (const auto& entry : fs::directory_iterator(call.work_folder))
            if (entry.path().extension() == ".db") ++copies;
        return copies;
    }

    // Hidden names are included, so lock files and temporary files show up as well. Sorted because
    // a directory is listed in no particular order.
    std::vector<std::string> names_in_files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(files())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Asks for the count stored in the file on disk, not the one of the open document, and so
    // proves that a save reached that file. Without exactly one summary it gives null, which
    // equals no number.
    Json recipients_in(const std::string& path) {
        Json summaries = ok("recents_summary", Json{{"paths", {path}}}.dump());
        return summaries.size() == 1 ? summaries[0]["recipients"] : Json();
    }
};

// The temporary file of a save that is still writing it, as another process would hold it.
struct RunningSave {
    // Creates the file if needed and write-locks its first byte. The lock belongs to the open file
    // description: an ordinary record lock belongs to the process, and the operations run in this
    // same process would not see it as held by someone else.
    explicit RunningSave(const fs::path& path) : fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        // Zeroed as a whole because this kind of lock requires l_pid to be 0; l_start stays 0 too,
        // which puts the lock on the first byte.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        locked = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    }
    // Closing the only descriptor releases the lock, so the save counts as running for as long as
    // this object lives.
    ~RunningSave() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
    bool locked = false;
};

TEST_F(CampaignFiles, ArgumentsThatDoNotFitAreRefusedBeforeTheLock) {
    // A broken lock would answer its own message: the record is read first.
    break_lock();
    struct Case {
        const char* op;
        const char* args;
    } cases[] = {
        {"doc_new", R"({"sender": 4})"},     {"doc_open", "{}"},
        {"doc_open", "null"},                {"doc_open", R"({"path": 1})"},
        {"doc_save", R"({"path": 3})"},      {"doc_save_as", "{}"},
        {"work_recover", "{}"},              {"work_discard", R"({"id": 5})"},
        {"recents_forget", "[]"},            {"recents_summary", R"({"paths": "a"})"},
    };
    // Only the start is compared, since the rest of the text depends on the record that refused.
    for (const auto& c : cases) EXPECT_TRUE(err(c.op, c.args).starts_with("Paramètres invalides : ")) << c.op << c.args;
}

TEST_F(CampaignFiles, BrokenLockAndNoCampaign) {
    for (const char* op : {"doc_save", "doc_save_as", "doc_info", "undo", "redo"})
        EXPECT_EQ(err(op, op == std::string("doc_save_as") ? path_arg(file("x")) : "{}"), "Aucune campagne ouverte.")
            << op;
    // Closing when nothing is open is a success, unlike the operations above, so a caller may
    // close without checking first.
    EXPECT_EQ(ok("doc_close"), Json(nullptr));

    ok("doc_new", "null");
    break_lock();
    for (const char* op : {"doc_info", "doc_save", "undo", "redo", "doc_new"})
        EXPECT_EQ(err(op), "Le document est inaccessible, relancez l'application.") << op;
    EXPECT_EQ(err("doc_open", path_arg(file("x.tolvix"))), "Le document est inaccessible, relancez l'application.");
    // doc_close has its own text for a broken lock, shorter than the one of the other operations.
    EXPECT_EQ(err("doc_close"), "Document inaccessible.");
    // The operations without the campaign still work.
    EXPECT_EQ(ok("recents_list"), Json::array());
}

TEST_F(CampaignFiles, NewCampaignTakesOnlyARealSender) {
    // Four ways of giving no sender, blanks included, all stored as null. Creating a campaign
    // leaves it clean even when a sender is set, so closing it at once loses nothing.
    for (const char* args : {"null", "{}", R"({"sender": null})", R"({"sender": "   "})"}) {
        Json info = ok("doc_new", args);
        EXPECT_EQ(info["message"]["sender"], Json(nullptr)) << args;
        EXPECT_EQ(info["dirty"], false) << args;
        EXPECT_EQ(info["path"], Json(nullptr)) << args;
    }
    Json info = ok("doc_new", R"({"sender": "SHOP"})");
    EXPECT_EQ(info["message"]["sender"], "SHOP");
    EXPECT_EQ(info["dirty"], false);
}

TEST_F(CampaignFiles, ReplacingTheCampaignLeavesNoWorkCopyBehind) {
    ok("doc_new", "null");
    ok("doc_new", "null");
    saved_campaign("a");
    ok("doc_open", path_arg(file("a.tolvix")));
    std::size_t copies = 0;
    for (const auto& entry : fs::directory_iterator(call.work_folder))
        if (entry.path().extension() == ".db") ++copies;
    // Four campaigns were opened in turn, and the one copy left belongs to the last. It is in use,
    // so work_orphans does not list it.
    EXPECT_EQ(copies, 1u);
    EXPECT_EQ(ok("work_orphans"), Json::array());
}

TEST_F(CampaignFiles, SaveAndOpenRecordRecentFilesInUtcSeconds) {
    // The 999 milliseconds tell truncation from rounding: 10:15:30.999 must be stored as 10:15:30,
    // not 10:15:31.
    now = sys_days{year{2025} / 3 / 4} + hours{10} + minutes{15} + seconds{30} + milliseconds{999};
    Json info = saved_campaign("Soldes");
    EXPECT_EQ(info["path"], file("Soldes.tolvix"));
    EXPECT_EQ(info["fileName"], "Soldes.tolvix");
    EXPECT_EQ(info["dirty"], false);
    Json list = recents();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["path"], file("Soldes.tolvix"));
    EXPECT_EQ(list[0]["openedAt"], "2025-03-04T10:15:30Z");

    // The opened path is recorded as given; the same file moves to the front with the new time.
    saved_campaign("Autre");
    now += hours{1};
    // A second spelling of a path already listed. The list must stay at two entries, which shows
    // that the file is recognised in spite of the "." in the middle, while path and folder keep
    // the spelling given.
    std::string given = (files() / "." / "Soldes.tolvix").string();
    ok("doc_open", path_arg(given));
    list = ok("recents_list");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["path"], given);
    EXPECT_EQ(list[0]["openedAt"], "2025-03-04T11:15:30Z");
    EXPECT_EQ(list[0]["fileName"], "Soldes.tolvix");
    EXPECT_EQ(list[0]["folder"], (files() / ".").string());
    EXPECT_EQ(list[0]["exists"], true);
    EXPECT_EQ(list[1]["path"], file("Autre.tolvix"));

    // Recovering and creating record nothing.
    ok("doc_new", "null");
    EXPECT_EQ(ok("recents_list").size(), 2u);
}

TEST_F(CampaignFiles, OpeningAMissingFileKeepsTheOpenCampaign) {
    saved_campaign("a");
    EXPECT_EQ(err("doc_open", path_arg(file("absent.tolvix"))),
              "Le fichier «\u00A0" + file("absent.tolvix") + "\u00A0» est introuvable.");
    EXPECT_EQ(ok("doc_info")["path"], file("a.tolvix"));
    // The failed open added no entry: the only one is from saving a.tolvix.
    EXPECT_EQ(recents().size(), 1u);
}

TEST_F(CampaignFiles, AFailedLegacyConversionKeepsTheOpenCampaignAndLeavesNoCopy) {
    saved_campaign("a");
    const std::size_t copies = work_copies();
    std::ofstream(file("notes.sms")) << "not an archive";
    // The expected start is 51 bytes long, all ASCII; what follows it is the reader's own reason
    // and is not compared.
    EXPECT_EQ(err("legacy_import", path_arg(file("notes.sms"))).substr(0, 51),
              "Ce fichier n'est pas une campagne Tolvix lisible : ");
    // Begins with the signature of a zip entry, so the file is taken for an archive and refused as
    // incomplete, not as something else like the plain text above. The space after \x04 ends the
    // escape.
    std::string truncated = "PK\x03\x04 cut short";
    std::ofstream(file("cut.sms"), std::ios::binary) << truncated;
    EXPECT_TRUE(err("legacy_import", path_arg(file("cut.sms"))).starts_with("«\u00A0cut.sms\u00A0» est incomplet"));
    EXPECT_EQ(ok("doc_info")["path"], file("a.tolvix"));
    EXPECT_EQ(work_copies(), copies);
    // The database extracted from an archive has the extension .edb, which work_copies() does not
    // count, so it is looked for separately.
    std::size_t extracted = 0;
    for (const auto& entry : fs::directory_iterator(call.work_folder)) extracted += entry.path().extension() == ".edb";
    EXPECT_EQ(extracted, 0u);
}

TEST_F(CampaignFiles, ALegacyArchiveOpensAsAnUntitledCampaignWithItsReport) {
    saved_campaign("a");
    // Both rows carry the same number, so the report says 2 rows and 1 duplicate while the
    // campaign keeps both, with a total of 2. The phone column is not listed among the report's
    // columns, hence Ville alone.
    test::JetTableSpec addresses{"ADDRESSES", {{"__Phone", test::JetType::text}, {"Ville", test::JetType::text}}, {}};
    addresses.rows = {{std::string("0612345678"), std::string("Lille")}, {std::string("0612345678"), std::string("Lens")}};
    const std::string db = test::write_jet4({addresses});
    {
        int code = 0;
        zip_t* archive = zip_open(file("Soldes.sms").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        ASSERT_NE(archive, nullptr);
        // The last 0 of zip_source_buffer leaves the buffer with the caller, and libzip reads it
        // when the archive is closed, so db must stay alive and unchanged until zip_close has
        // returned.
        ASSERT_GE(zip_file_add(archive, "edb.edb", zip_source_buffer(archive, db.data(), db.size(), 0), 0), 0);
        ASSERT_EQ(zip_close(archive), 0);
    }
    Json result = ok("legacy_import", path_arg(file("Soldes.sms")));
    // The converted campaign has no file of its own yet. The suggested path is the archive's with
    // the extension replaced, Soldes.sms giving Soldes.tolvix, so a save does not aim at the
    // archive.
    EXPECT_TRUE(result["info"]["path"].is_null());
    EXPECT_EQ(result["info"]["suggestedPath"], file("Soldes.tolvix"));
    EXPECT_EQ(result["report"]["rows"], 2);
    EXPECT_EQ(result["report"]["duplicate"], 1);
    EXPECT_EQ(result["report"]["columns"], Json::array({"Ville"}));
    EXPECT_EQ(ok("doc_info")["counts"]["total"], 2);
    EXPECT_EQ(work_copies(), 1u) << "the replaced campaign is closed";
}

// A converted function whose condition is to be redone blocks the sending when, and only when, the message uses
// it: the report, the message step, the check list and the send all say the same.
TEST_F(CampaignFiles, ALegacyFunctionToRedoBlocksWhereverTheMessageUsesIt) {
    struct Case {
        const char* what;
        const char* message;
        const char* function;  // its condition cannot be converted
        // The names as the report must list them; empty means that nothing may block the sending.
        std::vector<std::string> toRedo;
    };
    // The second message writes the name in lower case, so matching ignores case. In the third the
    // function has the name of a column and is listed as "Ville (fonction)". In the last one the
    // message calls Salut, whose result mentions Civilite; that indirect use does not block.
    const std::vector<Case> cases = {
        {"used", "Bonjour [FUNCTION_Civilite]", "Civilite", {"Civilite"}},
        {"used through a modifier", "Voir https://x.fr/?c=[%URLENCODE_FUNCTION_civilite]", "Civilite", {"Civilite"}},
        {"renamed after a column", "Bonjour [FUNCTION_Ville]", "Ville", {"Ville (fonction)"}},
        {"not used", "Bonjour [Ville]", "Civilite", {}},
        {"used only inside another function", "Bonjour [FUNCTION_Salut]", "Civilite", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JetTableSpec addresses{"ADDRESSES", {{"__Phone", JetType::text}, {"Ville", JetType::text}}, {}};
        addresses.rows = {{std::string("0612345678"), std::string("Lille")}};
        JetTableSpec mailing{"EDB_MAILINGS", {{"MessageTxt", JetType::memo}}, {{std::string(c.message)}}};
        // The first function takes its name from the case and has a condition with a subquery,
        // which cannot be converted. Salut has a plain comparison, which can, so it must never be
        // listed.
        JetTableSpec functions{"EDB_FUNCTIONS",
                               {{"FunctionName", JetType::text}, {"FunctionSql", JetType::memo},
                                {"FunctionResultOk", JetType::memo}, {"FunctionResultErr", JetType::memo}},
                               {{std::string(c.function), std::string("Sexe IN (SELECT x FROM y)"), std::string("Madame"),
                                 std::string("Monsieur")},
                                {std::string("Salut"), std::string("Ville = 'Lille'"), std::string("[FUNCTION_Civilite]"),
                                 std::string("Bonjour")}}};
        const std::string db = write_jet4({addresses, mailing, functions});
        {
            int code = 0;
            zip_t* archive = zip_open(file("Ancienne.sms").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
            ASSERT_NE(archive, nullptr);
            ASSERT_GE(zip_file_add(archive, "edb.edb", zip_source_buffer(archive, db.data(), db.size(), 0), 0), 0);
            ASSERT_EQ(zip_close(archive), 0);
        }
        Json report = ok("legacy_import", path_arg(file("Ancienne.sms")))["report"];
        // The key may be absent when there is nothing to redo, which counts here as an empty list.
        const auto listed = report.value("functionsToRedo", std::vector<std::string>{});
        EXPECT_EQ(listed, c.toRedo);
        const bool blocked = !c.toRedo.empty();

        std::vector<std::string> steps;
        // Copied into a variable because the answer is a temporary: a loop directly over its
        // "points" member would refer to an object already destroyed.
        const Json points = ok("steps")["points"];
        for (const auto& point : points)
            if (point["id"] == "functions" && point["step"] == "message" && point["status"] == "error") steps.push_back(point["id"]);
        EXPECT_EQ(steps, blocked ? std::vector<std::string>{"functions"} : std::vector<std::string>{});

        Json checked = ok("checklist_run", R"({"scheduledAt": null})");
        std::vector<std::string> errors;
        for (const auto& item : checked["items"])
            if (item["id"] == "functions") errors.push_back(item["summary"]);
        // toRedo[0] is read only when blocked, that is when the list is not empty. The check list
        // and the refusal to send must both give this same sentence.
        const std::string problem = blocked ? "La condition de la fonction «\u00A0" + c.toRedo[0] +
                                                  "\u00A0» n'a pas pu être reprise de l'ancienne version : refaites-la "
                                                  "(Message > Fonctions)."
                                            : "";
        EXPECT_EQ(errors, blocked ? std::vector<std::string>{problem} : std::vector<std::string>{});

        // What the send refuses with, among its other reasons (a field left inside a function is one of them).
        std::vector<std::string> refused;
        // The campaign has other reasons not to be sent, so the blockers are filtered by the start
        // of the sentence before they are compared.
        for (const auto& blocker : ok("send_state")["blockers"].get<std::vector<std::string>>())
            if (blocker.starts_with("La condition de la fonction")) refused.push_back(blocker);
        EXPECT_EQ(refused, blocked ? std::vector<std::string>{problem} : std::vector<std::string>{});
    }
}

TEST_F(CampaignFiles, SaveWithoutPathOnUntitledAsksWhere) {
    ok("doc_new", "null");
    // An untitled campaign has no file to fall back on, so a null path is a refusal with a
    // question to the user, and the campaign stays untitled.
    EXPECT_EQ(err("doc_save", R"({"path": null})"), "Choisissez où enregistrer la campagne.");
    EXPECT_EQ(ok("doc_info")["path"], Json(nullptr));
}

// doc_save's record is OptPath: its other shapes are refused with that record's own texts, whatever the object
// form carries beside the path.
TEST_F(CampaignFiles, SaveRefusesTheShapesItsRecordRefusesWithTheRecordsTexts) {
    ok("doc_new", "null");
    for (const char* args : {"null", "[]", R"(["a.tolvix", true])", R"(["a.tolvix", "b.tolvix"])", "7"}) {
        // The expected text comes from reading the same arguments with the record itself, so the
        // comparison follows the record's wording. The assertion above the comparison makes sure
        // that the record does refuse them.
        const auto own = records::read<OptPath>(*records::parse_json(args));
        ASSERT_FALSE(own) << args;
        EXPECT_EQ(err("doc_save", args), "Paramètres invalides : " + own.error()) << args;
    }
    EXPECT_FALSE(fs::exists(file("a.tolvix")));
    // rfind from position 0 can only match at the start, so 0 means that the text begins with this
    // prefix.
    EXPECT_EQ(err("doc_save", R"({"replace": "oui"})").rfind("Paramètres invalides : ", 0), 0u);
    // The array form with a single path is accepted; the refused arrays above are empty or have a
    // second element.
    ok("doc_save", Json::array({file("a.tolvix")}).dump());
    EXPECT_TRUE(fs::exists(file("a.tolvix")));
}

TEST_F(CampaignFiles, ForeignLockFileGivesAWarningOnce) {
    saved_campaign("a");
    ok("doc_close");
    const fs::path lock = files() / ".~lock.a.tolvix#";
    // Closing removed the campaign's own lock file, so the one written next can only be taken for
    // somebody else's.
    ASSERT_FALSE(fs::exists(lock));
    std::ofstream(lock) << "Marie (4242, POSTE-AUTRE)";
    Json info = ok("doc_open", path_arg(file("a.tolvix")));
    EXPECT_EQ(info["warning"],
              "Ce fichier semble déjà ouvert par Marie (sur ce poste ou un autre). Si vous enregistrez tous les deux, les "
              "dernières modifications enregistrées remplaceront les autres.");
    // The warning belongs to the answer of the opening and is not kept with the campaign, so
    // asking for its state again does not repeat it.
    EXPECT_EQ(ok("doc_info")["warning"], Json(nullptr));
}

TEST_F(CampaignFiles, ReopeningTheOpenFileKeepsItsLockFile) {
    saved_campaign("a");
    const fs::path lock = files() / ".~lock.a.tolvix#";
    ASSERT_TRUE(fs::exists(lock));
    // The lock file found here is the campaign's own, so it warns of nobody. Opening also closes
    // the campaign being replaced, and that closing must not take away the lock file, which the
    // newly opened one needs.
    Json info = ok("doc_open", path_arg(file("a.tolvix")));
    EXPECT_EQ(info["warning"], Json(nullptr));
    EXPECT_TRUE(fs::exists(lock));
    ok("doc_close");
    EXPECT_FALSE(fs::exists(lock));
}

TEST_F(CampaignFiles, SaveAsInPlaceKeepsTheCampaign) {
    ok("doc_new", "null");
    add_rows(2);
    // An untitled campaign saved under its first name is the same campaign: nothing is cleared and
    // its rows stay.
    Json first = ok("doc_save_as", path_arg(file("a")));
    EXPECT_EQ(first["cleared"], false);
    EXPECT_EQ(first["info"]["path"], file("a.tolvix"));
    EXPECT_EQ(first["info"]["counts"]["total"], 2);
    EXPECT_EQ(first["info"]["dirty"], false);
    // Onto its own file: in place again, also while a sending runs.
    add_sending("real", "2025-01-01T10:00:00Z");
    // Saving onto the campaign's own file changes neither campaign nor file, so a running sending
    // does not forbid it; another target is refused in that state. The sending's row must still be
    // there afterwards.
    set_sending(true);
    Json again = ok("doc_save_as", path_arg(file("a.tolvix")));
    EXPECT_EQ(again["cleared"], false);
    EXPECT_EQ(sendings_count(), 1);
    EXPECT_EQ(recents()[0]["path"], file("a.tolvix"));
    set_sending(false);
}

TEST_F(CampaignFiles, SaveAsAnotherFileMakesANewCampaignWithoutSendings) {
    saved_campaign("source");
    add_rows(3);
    add_sending("real", "2025-01-01T10:00:00Z");
    ok("doc_save");
    // Taken after the sending and the three rows were saved, so the later comparison shows that
    // the source file keeps its bytes, sendings included.
    const std::string before = read_all(file("source.tolvix"));
    add_rows(1);  // unsaved: travels with the copy, not into the source file

    Json result = ok("doc_save_as", path_arg(file("copie")));
    EXPECT_EQ(result["cleared"], true);
    EXPECT_EQ(result["info"]["path"], file("copie.tolvix"));
    // The three saved rows and the unsaved one.
    EXPECT_EQ(result["info"]["counts"]["total"], 4);
    EXPECT_EQ(result["info"]["dirty"], false);
    // Counts in the open document, which is now the copy: the history was cleared there, while the
    // source file keeps it. The lock files checked below have moved with it.
    EXPECT_EQ(sendings_count(), 0);
    EXPECT_EQ(read_all(file("source.tolvix")), before);
    EXPECT_FALSE(fs::exists(files() / ".~lock.source.tolvix#"));
    EXPECT_TRUE(fs::exists(files() / ".~lock.copie.tolvix#"));
    EXPECT_EQ(recents()[0]["path"], file("copie.tolvix"));

    // Without sendings the copy has nothing to clear.
    EXPECT_EQ(ok("doc_save_as", path_arg(file("troisieme")))["cleared"], false);
}

TEST_F(CampaignFiles, SendingInProgressRefusesToChangeCampaign) {
    // Makes a.tolvix exist, so that opening it later can be refused for no other reason than the
    // running sending.
    saved_campaign("a");
    ok("doc_new", "null");
    saved_campaign("b");
    add_rows(1);
    set_sending(true);
    const std::string refusal = sending_refusal();
    EXPECT_EQ(err("doc_new", "null"), refusal);
    EXPECT_EQ(err("doc_open", path_arg(file("a.tolvix"))), refusal);
    // No copy has this id, so getting the refusal and not "introuvable" shows that the sending is
    // checked before the copy is looked up.
    EXPECT_EQ(err("work_recover", R"({"id": "abc"})"), refusal);
    EXPECT_EQ(err("doc_close"), refusal);
    EXPECT_EQ(err("doc_save_as", path_arg(file("c"))), refusal);
    EXPECT_FALSE(fs::exists(file("c.tolvix")));
    EXPECT_EQ(err("legacy_import", path_arg(file("absent.sms"))), refusal) << "refused before the archive is read";
    // What stays allowed.
    Json info = ok("doc_save");
    EXPECT_EQ(info["path"], file("b.tolvix"));
    EXPECT_EQ(ok("doc_info")["counts"]["total"], 1);
    ok("undo");
    set_sending(false);
}

TEST_F(CampaignFiles, UndoAndRedoAnswerTheirLabels) {
    ok("doc_new", "null");
    // With nothing to undo the operation succeeds with a null label and still returns the
    // campaign's state.
    Json empty = ok("undo");
    EXPECT_EQ(empty["label"], Json(nullptr));
    EXPECT_EQ(empty["info"]["counts"]["total"], 0);
    // The change lies between begin_step and commit_step, so it becomes one step whose label is
    // what undo and redo answer.
    with_doc([](store::CampaignDoc& doc) {
        ASSERT_TRUE(undo::begin_step(doc, "l'ajout de destinataires"));
        ASSERT_TRUE(store::insert_recipients(doc, {RowIn{.phone = "0612345678", .values = {}}}, std::nullopt));
        ASSERT_TRUE(undo::commit_step(doc));
    });
    Json undone = ok("undo");
    EXPECT_EQ(undone["label"], "l'ajout de destinataires");
    EXPECT_EQ(undone["info"]["counts"]["total"], 0);
    EXPECT_EQ(undone["info"]["undo"], Json(nullptr));
    EXPECT_EQ(undone["info"]["redo"], "l'ajout de destinataires");
    Json redone = ok("redo");
    EXPECT_EQ(redone["label"], "l'ajout de destinataires");
    EXPECT_EQ(redone["info"]["counts"]["total"], 1);
    EXPECT_EQ(redone["info"]["undo"], "l'ajout de destinataires");
    // The single step has already been redone, so a further redo finds nothing and answers a null
    // label, without an error.
    EXPECT_EQ(ok("redo")["label"], Json(nullptr));
}

TEST_F(CampaignFiles, RecoveryCopies) {
    ok("doc_new", "null");
    add_rows(2);
    // The application ends without closing: the campaign goes, its work copy stays.
    {
        // Destroys the campaign without doc_close, which would delete the work copy. The inner
        // scope releases the lock before the next operation needs it.
        auto guard = call.doc.lock();
        ASSERT_TRUE(guard);
        (**guard).reset();
    }
    Json orphans = ok("work_orphans");
    ASSERT_EQ(orphans.size(), 1u);
    EXPECT_EQ(orphans[0]["rows"], 2);
    const std::string id = orphans[0]["id"];

    // Two different refusals: an empty id, or one with a dot, a slash, a backslash or an accented
    // letter, is unknown by its form alone, so it never becomes a path; abc123 has a valid form
    // but no copy behind it.
    struct Case {
        const char* id;
        const char* text;
    } refused[] = {
        {"", "Copie de récupération inconnue."},          {"ab.c", "Copie de récupération inconnue."},
        {"ab\\c", "Copie de récupération inconnue."},     {"é", "Copie de récupération inconnue."},
        {"../x", "Copie de récupération inconnue."},      {"abc123", "Copie de récupération introuvable."},
    };
    for (const auto& c : refused) {
        std::string args = Json{{"id", c.id}}.dump();
        EXPECT_EQ(err("work_discard", args), c.text) << c.id;
        EXPECT_EQ(err("work_recover", args), c.text) << c.id;
    }

    // Recovery takes the orphan over as an untitled campaign, so it leaves the list of orphans and
    // adds no recent file.
    Json info = ok("work_recover", Json{{"id", id}}.dump());
    EXPECT_EQ(info["counts"]["total"], 2);
    EXPECT_EQ(info["path"], Json(nullptr));
    EXPECT_EQ(ok("work_orphans"), Json::array());
    EXPECT_EQ(ok("recents_list"), Json::array());

    // A fresh campaign leaves the recovered one as an orphan once more, to be discarded.
    {
        auto guard = call.doc.lock();
        ASSERT_TRUE(guard);
        (**guard).reset();
    }
    ASSERT_EQ(ok("work_orphans").size(), 1u);
    // The id read before the recovery still works, since the recovered campaign went on using the
    // same copy.
    EXPECT_EQ(ok("work_discard", Json{{"id", id}}.dump()), Json(nullptr));
    EXPECT_EQ(ok("work_orphans"), Json::array());
}

TEST_F(CampaignFiles, RecentFilesList) {
    // Eleven saves, c0 to c10, against a limit of ten: the newest comes first and c0, the oldest,
    // falls off, leaving c1 last.
    for (int i = 0; i < 11; ++i) {
        now += minutes{1};
        ok("doc_new", "null");
        ok("doc_save", path_arg(file("c" + std::to_string(i))));
    }
    Json list = ok("recents_list");
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[0]["path"], file("c10.tolvix"));
    EXPECT_EQ(list[9]["path"], file("c1.tolvix"));

    const std::string before = read_all(call.recents_file);
    EXPECT_EQ(ok("recents_forget", path_arg(file("nowhere.tolvix"))), Json(nullptr));
    // Forgetting a path that is not listed succeeds and leaves the file's bytes as they were.
    EXPECT_EQ(read_all(call.recents_file), before);
    ok("recents_forget", path_arg(file("c5.tolvix")));
    EXPECT_EQ(ok("recents_list").size(), 9u);

    Json summaries = ok("recents_summary",
                        Json{{"paths", {file("c2.tolvix"), file("absent.tolvix"), file("c3.tolvix")}}}.dump());
    // The absent file is left out without an error and the others keep the order asked for, so a
    // caller must match summaries by path and not by position.
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0]["path"], file("c2.tolvix"));
    EXPECT_EQ(summaries[1]["path"], file("c3.tolvix"));
    EXPECT_EQ(summaries[0]["recipients"], 0);

    EXPECT_EQ(ok("recents_clear"), Json(nullptr));
    // Accepts an empty array in whatever layout, since brackets, spaces and line breaks are the
    // only characters allowed.
    EXPECT_EQ(read_all(call.recents_file).find_first_not_of(" \n[]"), std::string::npos);
    EXPECT_EQ(ok("recents_list"), Json::array());
}

TEST_F(CampaignFiles, RecentsSummaryShowsSendingTimesInFormF) {
    saved_campaign("a");
    add_rows(1);
    add_sending("real", "2025-03-01T09:30:00Z");
    ok("doc_save");
    Json summaries = ok("recents_summary", Json{{"paths", {file("a.tolvix")}}}.dump());
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0]["recipients"], 1);
    // The time is stored with a final Z and answered with +00:00: the same instant in another
    // notation.
    EXPECT_EQ(summaries[0]["lastSent"], "2025-03-01T09:30:00+00:00");
    EXPECT_EQ(summaries[0]["nextScheduled"], Json(nullptr));
}

// A lock file or a recent files list that cannot be read is no lock and no list: the campaign opens, saves
// elsewhere, gives way to another and closes as usual, with nothing left in the work folder.
TEST_F(CampaignFiles, UnreadableSideFilesNeverGetInTheWay) {
    const fs::path lock = files() / ".~lock.a.tolvix#";
    const fs::path list = call.recents_file;
    using test::SideFault;
    // With a fault, where is replaced by something unreadable and cut_text is unused; without one,
    // the file is readable but ends early. The cut lock file still holds the whole name, so it
    // does warn of Marie.
    struct Case {
        fs::path where;
        std::optional<SideFault> fault;
        std::string cut_text;  // without a fault: a file cut short
        Json warning;
    } cases[] = {
        {lock, SideFault::Folder, "", nullptr},
        {lock, SideFault::Fifo, "", nullptr},
        {lock, SideFault::ReadFault, "", nullptr},
        {lock, SideFault::Huge, "", nullptr},
        {lock, std::nullopt, "Marie (4242, POSTE-AU",
         "Ce fichier semble déjà ouvert par Marie (sur ce poste ou un autre). Si vous enregistrez tous les deux, les "
         "dernières modifications enregistrées remplaceront les autres."},
        {list, SideFault::Folder, "", nullptr},
        {list, SideFault::Fifo, "", nullptr},
        {list, SideFault::ReadFault, "", nullptr},
        {list, SideFault::Huge, "", nullptr},
        {list, std::nullopt, R"([{"path": "/x.tolvix", "openedAt": "2025)", nullptr},
    };
    for (const auto& c : cases) {
        const std::string name = c.where.filename().string() + " " + (c.fault ? test::fault_name(*c.fault) : "cut");
        SCOPED_TRACE(name);
        // The previous case may have left a folder or a pipe in place of the lock file or the
        // list, so both places are emptied before the campaign is made.
        fs::remove_all(files());
        fs::create_directories(files());
        fs::create_directories(list.parent_path());
        fs::remove_all(list);
        // The campaign is saved and closed before the fault is put in place, so the opening below
        // is the first to meet it, and the close cannot remove it.
        saved_campaign("a");
        ok("doc_close");
        fs::remove_all(c.where);
        if (c.fault) {
            test::make_side_fault(*c.fault, c.where);
            // Checks that reading really fails on this system; otherwise the case would pass
            // without trying anything.
            if (*c.fault == SideFault::ReadFault) {
                ASSERT_TRUE(test::read_fails(c.where));
            }
        } else {
            std::ofstream(c.where, std::ios::binary) << c.cut_text;
        }

        // From here a.tolvix is left in four ways, by saving elsewhere, creating, saving as and
        // closing, and opened again in between, so each way meets the files the earlier ones left.
        Json opened = ok("doc_open", path_arg(file("a.tolvix")));
        EXPECT_TRUE(opened["warning"] == c.warning) << "an unreadable lock file warns of nobody";
        EXPECT_EQ(ok("doc_save", path_arg(file("c")))["path"], file("c.tolvix"));
        ok("doc_open", path_arg(file("a.tolvix")));
        EXPECT_EQ(ok("doc_new", "null")["path"], Json(nullptr));
        ok("doc_open", path_arg(file("a.tolvix")));
        EXPECT_EQ(ok("doc_save_as", path_arg(file("b")))["info"]["path"], file("b.tolvix"));
        ok("doc_open", path_arg(file("a.tolvix")));
        ok("doc_close");
        EXPECT_EQ(err("doc_info"), "Aucune campagne ouverte.") << "the document lock is not broken";
        EXPECT_EQ(work_copies(), 0u);

        // The list is written anew over whatever stood in its place, except a folder, which stays.
        Json expected = c.where == list && c.fault == SideFault::Folder
                            ? Json::array()
                            : Json{file("a.tolvix"), file("b.tolvix"), file("c.tolvix")};
        // Newest first: a was opened last, b was made just before, c earlier. The entry in the cut
        // list is not recovered.
        Json paths = Json::array();
        for (const auto& entry : ok("recents_list")) paths.push_back(entry["path"]);
        EXPECT_EQ(paths, expected);
    }
}

// Saves that write the right file and leave nothing behind: temporary files of dead saves, a link to the
// campaign's own file, a name near the length limit, a path holding NUL.
TEST_F(CampaignFiles, SaveFaults) {
    const std::string unsupported = "Chemin de fichier non pris en charge.";
    // Builds the name a save gives its temporary file: a dot, the campaign's file name, a fresh
    // token and .tmp. Two calls for the same campaign give two names.
    auto temp_name = [](const std::string& campaign) { return "." + campaign + "." + store::new_token() + ".tmp"; };
    struct Case {
        const char* name;
        std::function<void()> run;
    } cases[] = {
        {"temporary files of dead saves go at the next open and save",
         [&] {
             saved_campaign("a");
             // Four leftovers: one that nobody holds, one held by a running save, one of another
             // campaign, and one whose middle part is not a token. Only the first may be deleted,
             // along with its journal.
             const std::string dead = temp_name("a.tolvix"), running = temp_name("a.tolvix"),
                               other = temp_name("b.tolvix"), odd = ".a.tolvix.pas-un-jeton.tmp";
             for (const auto& n : {dead, dead + "-journal", other, odd, running + "-journal"})
                 std::ofstream(files() / n) << "reste";
             // Creates the running file itself, as the loop above wrote only its journal. The lock
             // must last to the end of the case, since both cleanings are checked while it is
             // held.
             RunningSave live(files() / running);
             ASSERT_TRUE(live.locked);
             ok("doc_open", path_arg(file("a.tolvix")));
             std::vector<std::string> kept{other, odd, running, running + "-journal", ".~lock.a.tolvix#", "a.tolvix"};
             std::sort(kept.begin(), kept.end());
             EXPECT_EQ(names_in_files(), kept);
             // The opening has already removed this file, so it is put back to show that a save
             // cleans up too.
             std::ofstream(files() / dead) << "reste";
             add_rows(1);
             ok("doc_save");
             EXPECT_EQ(names_in_files(), kept);
         }},
        {"a link to the campaign's own file is saved through",
         [&] {
             saved_campaign("a");
             // The target is relative, so it is resolved from the link's own folder and leads to
             // the open campaign's file.
             fs::create_symlink("a.tolvix", files() / "lien.tolvix");
             add_rows(2);
             Json saved = ok("doc_save_as", path_arg(file("lien.tolvix")));
             EXPECT_EQ(saved["cleared"], false);
             EXPECT_EQ(saved["info"]["path"], file("a.tolvix"));
             // Renaming a temporary file over the link would have replaced it by a plain file; it
             // must still be a link, with the rows written to a.tolvix behind it.
             EXPECT_TRUE(fs::is_symlink(files() / "lien.tolvix"));
             EXPECT_EQ(recipients_in(file("a.tolvix")), 2);
             // Opened through the link, saved in place.
             ok("doc_open", path_arg(file("lien.tolvix")));
             add_rows(1);
             ok("doc_save");
             EXPECT_TRUE(fs::is_symlink(files() / "lien.tolvix"));
             EXPECT_EQ(recipients_in(file("a.tolvix")), 3);
         }},
        {"a name near the length limit",
         [&] {
             // 248 bytes; the cut of the temporary name's copy falls inside an "é".
             std::string name = "a";
             // One byte and 120 letters of two bytes make 241, and the extension adds 7, giving
             // 248. That fits the usual limit of 255 bytes, but a temporary name made of all of it
             // plus a token would not, hence the cut.
             for (int i = 0; i < 120; ++i) name += "é";
             ok("doc_new", "null");
             add_rows(1);
             EXPECT_EQ(ok("doc_save", path_arg(file(name)))["fileName"], name + ".tolvix");
             EXPECT_EQ(recipients_in(file(name + ".tolvix")), 1);
             // No lock file is listed even though the campaign is open: its name would take 7
             // bytes before the 248 and 1 after, 256 in all, one more than the limit. The save
             // succeeds without it.
             EXPECT_EQ(names_in_files(), std::vector<std::string>{name + ".tolvix"});
         }},
        {"a path holding NUL is refused wherever it arrives",
         [&] {
             saved_campaign("a");
             const std::string nul = R"({"path": ")" + file("nul") + R"(\u0000.tolvix"})";
             for (const char* op : {"doc_save", "doc_save_as", "doc_open", "recents_forget"})
                 EXPECT_EQ(err(op, nul), unsupported) << op;
             EXPECT_EQ(err("recents_summary", R"({"paths": [")" + file("a.tolvix") + R"(\u0000"]})"), unsupported);
             const std::string source = R"({"source": {"kind": "csv", "path": ")" + file("a.tolvix") + R"(\u0000.csv"}})";
             EXPECT_EQ(err("import_preview", source), unsupported);
             // None of the refused calls created a file under the part of the path before the NUL.
             EXPECT_EQ(names_in_files(), (std::vector<std::string>{".~lock.a.tolvix#", "a.tolvix"}));
             EXPECT_EQ(ok("doc_info")["path"], file("a.tolvix"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Closes the campaign of the previous case before its folder is removed, so that no case
        // starts with a campaign whose file is gone. On the first round nothing is open, which
        // doc_close accepts.
        ok("doc_close");
        fs::remove_all(files());
        fs::create_directories(files());
        c.run();
    }
}

}  // namespace
}  // namespace tolvix::test
