// A campaign process for the crash tests: it opens or saves a campaign and waits to be killed.
//   edit <work folder> <campaign file> <rows>   open the file, add rows without saving
//   untitled <work folder>                      a new campaign with one unsaved row
//   save <work folder> <target>                 save a changing campaign to the target, again and again
//   import <work folder> <campaign file> <rows> open the file and write a large insertion, never closed
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/files/files.h"
#include "store/row_writer.h"
#include "store/workstation.h"

namespace {

using tolvix::store::CampaignDoc;

bool add_rows(CampaignDoc& doc, int rows) {
    for (int i = 0; i < rows; ++i) {
        std::string n = std::to_string(i);
        std::string sql = "INSERT INTO recipients (token, phone, msisdn, country, number_ok, created_at, updated_at) "
                          "VALUES ('r" + std::to_string(::getpid()) + "x" + n + "', '06000000" + n +
                          "', '3360000000" + n + "', 'FR', 1, '2026-01-01', '2026-01-01')";
        if (!doc.conn.exec(sql)) return false;
    }
    return true;
}

void ready() {
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    tolvix::store::set_workstation_id("poste-ici");
    std::string mode = argv[1];
    if (mode == "edit" && argc == 5) {
        auto doc = tolvix::files::open_document(argv[2], argv[3]);
        if (!doc || !add_rows(*doc, std::atoi(argv[4]))) return 1;
        ready();
        for (;;) ::pause();
    }
    if (mode == "untitled") {
        auto doc = tolvix::files::new_document(argv[2]);
        if (!doc || !add_rows(*doc, 1)) return 1;
        ready();
        for (;;) ::pause();
    }
    if (mode == "import" && argc == 5) {
        auto doc = tolvix::files::open_document(argv[2], argv[3]);
        if (!doc) return 1;
        const int rows = std::atoi(argv[4]);
        tolvix::store::LargeInsertion large(*doc);
        auto writer = tolvix::store::RowWriter::open(*doc, std::string("crash"), static_cast<std::size_t>(rows));
        if (!writer) return 1;
        for (int i = 0; i < rows; ++i)
            if (!writer->add("06" + std::to_string(10000000 + i), {})) return 1;
        ready();
        for (;;) ::pause();
    }
    if (mode == "save" && argc == 4) {
        auto doc = tolvix::files::new_document(argv[2]);
        if (!doc || !add_rows(*doc, 2000)) return 1;
        for (int round = 0;; ++round) {
            if (!doc->conn.exec("UPDATE recipients SET phone = '" + std::to_string(round) + "'")) return 1;
            if (!tolvix::files::save_document(*doc, std::string(argv[3]))) return 1;
            if (round == 0) ready();
        }
    }
    return 2;
}
