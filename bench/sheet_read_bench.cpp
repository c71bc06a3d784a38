// A timed run: rows of 8 columns (100,000 and 1,000,000 by default) written here as xlsx, ods and CSV. Each file
// is read alone (the source reader), and imported whole (preview and commit into a new campaign, as the
// operations do); the workbooks are set against the CSV file, Debian's xlsx2csv on the xlsx and LibreOffice
// headless converting each workbook to CSV (the tools are skipped with a message when absent, or with
// --no-tools). Every run is a process of its own, so its peak memory (getrusage) is its own; the times include
// starting that process. Prints the times, the peaks and the ratios to the CSV import, in time and in peak.
// Usage: sheet_read_bench [--no-tools] [rows...]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <unordered_map>
#include <optional>
#include <string>
#include <vector>

#include "import/commit.h"
#include "import/preview.h"
#include "import/source.h"
#include "store/loading.h"
#include "store/undo/undo.h"

// The program plays two parts. Started by a user, main passes each size to run_size, which has a
// forked child write the three files and then starts this same binary again, through timed and
// run_tool, for every reading and import. Started with --read or --import, main does that one job
// and answers by its exit status alone. Time is taken around the child process and peak memory
// comes from wait4. All three files are made from row(), so the readers face the same records, and
// kRows tells writers and workers how many there are.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using tolvix::import::CsvSource;
using tolvix::import::ExcelSource;
using tolvix::import::Source;

// The starting value is replaced before any use: run_size sets it before forking, so the writer
// inherits it, and a worker takes it from its last argument.
int kRows = 200'000;
// row() indexes these two lists with i % 8 and i % 7, their lengths; a list that changes size
// needs its modulus changed too.
const char* const kFirst[] = {"Jean", "Marie", "Éloïse", "Pierre", "Zoé", "Lucas", "Inès", "Hugo"};
const char* const kCity[] = {"Paris", "Lyon", "Saint-Étienne", "Marseille", "Lille", "Nantes", "Brest"};

struct Row {
    std::string phone, name, first, city;
    int postcode;
    double amount;
    int day;  // serial date
    bool active;
};

// The record depends on i alone, so each writer can ask for it again and get the same one. Row
// 1234567 has phone "06 01 23 45 67", name "Dupont4567" and first name "Hugo". Phones stay
// distinct up to 100 million rows, while the other columns repeat.
Row row(int i) {
    char phone[32];
    std::snprintf(phone, sizeof phone, "06 %02d %02d %02d %02d", i / 1000000 % 100, i / 10000 % 100, i / 100 % 100, i % 100);
    return {phone, "Dupont" + std::to_string(i % 5000), kFirst[i % 8], kCity[i % 7], 10000 + i % 85000,
            (i % 1000) / 4.0, 44000 + i % 1500, i % 3 != 0};
}

// Escaping & and < is enough for element text such as this data; quotes are left alone, so the
// result does not fit inside an attribute.
void escape(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else out.push_back(c);
    }
}

// Entries go into the archive in the order given. libzip keeps pointers to the data instead of
// copying it, so the strings must live until zip_close, which does the compressing and writing. An
// abort here kills the writer process, which run_size sees as a failed write.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) std::abort();
    for (const auto& [name, data] : entries) {
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        // OpenDocument wants the mimetype entry stored uncompressed, so that the file type can be
        // read straight from the first bytes; the other entries are deflated at level 6.
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 name == "mimetype" ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 6);
    }
    if (zip_close(archive) != 0) std::abort();
}

// Holds for one-letter columns: 0 gives A and 7, the last used here, gives H.
std::string col_name(int c) { return std::string(1, static_cast<char>('A' + c)); }

// The sheet is built first because writing its cells is what fills the string table; the shared
// strings part can be produced only after the last row.
void make_xlsx(const fs::path& path) {
    // Texts as shared strings and numbers as values, the way spreadsheet programs save them.
    std::vector<std::string> strings;
    // Maps a text to its position in strings; the two grow together, one entry each per new text.
    std::unordered_map<std::string, int> index;
    auto sst = [&](const std::string& s) {
        // The current size is the index a new text would get, and emplace ignores it when the text
        // is known. The headers take 0 to 7 and the first row 8 to 11; "Jean" comes back in the
        // ninth row and gets 10 again. As phones do not repeat, the table still gains at least one
        // entry per row.
        auto [it, fresh] = index.emplace(s, static_cast<int>(strings.size()));
        if (fresh) strings.push_back(s);
        return it->second;
    };
    std::string sheet = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><dimension ref="A1:H)" +
                        std::to_string(kRows + 1) + R"("/><sheetData>)";
    const char* headers[] = {"Téléphone", "Nom", "Prénom", "Ville", "Code postal", "Montant", "Date", "Actif"};
    sheet += R"(<row r="1">)";
    for (int c = 0; c < 8; ++c) sheet += "<c r=\"" + col_name(c) + "1\" t=\"s\"><v>" + std::to_string(sst(headers[c])) + "</v></c>";
    sheet += "</row>";
    for (int i = 0; i < kRows; ++i) {
        Row r = row(i);
        // Sheet rows count from 1 and the headers hold row 1, so record 0 lands in row 2.
        std::string n = std::to_string(i + 2);
        sheet += "<row r=\"" + n + "\">";
        // The cell holds the index of the text, not the text, so escaping waits until the table
        // itself is written.
        auto text = [&](int c, const std::string& s) {
            sheet += "<c r=\"" + col_name(c) + n + "\" t=\"s\"><v>" + std::to_string(sst(s)) + "</v></c>";
        };
        // The extra argument is pasted right after the quoted cell reference, so it must begin
        // with a space.
        auto number = [&](int c, const std::string& v, const char* extra = "") {
            sheet += "<c r=\"" + col_name(c) + n + "\"" + extra + "><v>" + v + "</v></c>";
        };
        text(0, r.phone);
        text(1, r.name);
        text(2, r.first);
        text(3, r.city);
        number(4, std::to_string(r.postcode));
        char amount[32];
        // Amounts are quarters from 0 to 249.75, which %g prints exactly in its six digits and
        // without trailing zeros: 2.5 and not 2.500000.
        std::snprintf(amount, sizeof amount, "%g", r.amount);
        number(5, amount);
        // Style 1 is the second cellXfs entry below, the one with the dd/mm/yyyy format. A date in
        // a workbook is a plain number, and this format is all that marks it as a date.
        number(6, std::to_string(r.day), " s=\"1\"");
        number(7, r.active ? "1" : "0", " t=\"b\"");
        sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";
    std::string shared = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
    // The position in this list is the index the cells refer to, so the order must not change.
    for (const auto& s : strings) {
        shared += "<si><t>";
        escape(shared, s);
        shared += "</t></si>";
    }
    shared += "</sst>";
    const std::string ns = "http://schemas.openxmlformats.org/";
    // The parts find each other by name and by relationship id: the workbook's sheet carries rId1,
    // which its rels entry points to sheet1.xml. Renaming a part means changing its content type
    // and its relationship as well.
    write_zip(path, {
        {"[Content_Types].xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
         R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
         R"(<Default Extension="xml" ContentType="application/xml"/>)"
         R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
         R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
         R"(<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>)"
         R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
         R"(</Types>)"},
        {"_rels/.rels", R"(<?xml version="1.0"?><Relationships xmlns=")" + ns + R"(package/2006/relationships">)"
                        R"(<Relationship Id="rId1" Type=")" + ns + R"(officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
        {"xl/workbook.xml", R"(<?xml version="1.0"?><workbook xmlns=")" + ns + R"(spreadsheetml/2006/main" xmlns:r=")" + ns +
                                R"(officeDocument/2006/relationships"><sheets><sheet name="Liste" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<?xml version="1.0"?><Relationships xmlns=")" + ns + R"(package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type=")" + ns + R"(officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
         R"(<Relationship Id="rId2" Type=")" + ns + R"(officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
         R"(<Relationship Id="rId3" Type=")" + ns + R"(officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)"},
        {"xl/styles.xml", R"(<?xml version="1.0"?><styleSheet xmlns=")" + ns + R"(spreadsheetml/2006/main">)"
                          R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="dd/mm/yyyy"/></numFmts>)"
                          R"(<fonts count="1"><font/></fonts><fills count="1"><fill/></fills><borders count="1"><border/></borders>)"
                          R"(<cellStyleXfs count="1"><xf numFmtId="0"/></cellStyleXfs>)"
                          R"(<cellXfs count="2"><xf numFmtId="0" xfId="0"/><xf numFmtId="164" xfId="0" applyNumberFormat="1"/></cellXfs></styleSheet>)"},
        {"xl/worksheets/sheet1.xml", sheet},
        {"xl/sharedStrings.xml", shared},
    });
}

// Counts days from 30 December 1899, the day that makes serials agree with spreadsheet dates from
// March 1900 on. Serial 44000 gives 2020-06-18, so the ods and CSV files hold the same days as the
// numbers in the xlsx.
std::string date_iso(int serial) {
    auto day = std::chrono::sys_days{std::chrono::December / 30 / 1899} + std::chrono::days{serial};
    std::chrono::year_month_day ymd{day};
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return out;
}

// Unlike the xlsx, texts are written in place each time they occur, with no shared table. Typed
// cells carry their value twice: in an attribute for programs and as the paragraph a user would
// see.
void make_ods(const fs::path& path) {
    std::string content =
        R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
        R"(xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0" office:version="1.3">)"
        R"(<office:body><office:spreadsheet><table:table table:name="Liste"><table:table-column table:number-columns-repeated="8"/>)";
    auto text = [&](const std::string& s) {
        content += R"(<table:table-cell office:value-type="string" calcext:value-type="string"><text:p>)";
        escape(content, s);
        content += "</text:p></table:table-cell>";
    };
    auto number = [&](const std::string& v) {
        content += R"(<table:table-cell office:value-type="float" office:value=")" + v +
                   R"(" calcext:value-type="float"><text:p>)" + v + "</text:p></table:table-cell>";
    };
    content += "<table:table-row>";
    for (const char* h : {"Téléphone", "Nom", "Prénom", "Ville", "Code postal", "Montant", "Date", "Actif"}) text(h);
    content += "</table:table-row>";
    for (int i = 0; i < kRows; ++i) {
        Row r = row(i);
        content += "<table:table-row>";
        text(r.phone);
        text(r.name);
        text(r.first);
        text(r.city);
        number(std::to_string(r.postcode));
        char amount[32];
        std::snprintf(amount, sizeof amount, "%g", r.amount);
        number(amount);
        std::string iso = date_iso(r.day);
        // The date attribute takes an ISO date, not a serial number, and the value type marks the
        // cell as a date without any style.
        content += R"(<table:table-cell office:value-type="date" office:date-value=")" + iso +
                   R"(" calcext:value-type="date"><text:p>)" + iso + "</text:p></table:table-cell>";
        content += std::string(R"(<table:table-cell office:value-type="boolean" office:boolean-value=")") +
                   (r.active ? "true" : "false") + R"(" calcext:value-type="boolean"><text:p>)" +
                   (r.active ? "TRUE" : "FALSE") + "</text:p></table:table-cell>";
        content += "</table:table-row>";
    }
    // What LibreOffice writes below the data of a sheet with formatting down to its end.
    content += R"(<table:table-row table:number-rows-repeated="848575"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>)";
    content += "</table:table></office:spreadsheet></office:body></office:document-content>";
    // The mimetype entry has to be first in the archive, and write_zip keeps this order.
    write_zip(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                     {"META-INF/manifest.xml",
                      R"(<?xml version="1.0" encoding="UTF-8"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.3">)"
                      R"(<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>)"
                      R"(<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/></manifest:manifest>)"},
                     {"content.xml", content}});
}

// Fields are written without quoting, which works because no generated value contains a semicolon,
// a quote or a line break. The separator and the encoding must match the CsvSource that main
// builds.
void make_csv(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    out << "Téléphone;Nom;Prénom;Ville;Code postal;Montant;Date;Actif\r\n";
    for (int i = 0; i < kRows; ++i) {
        Row r = row(i);
        char amount[32];
        std::snprintf(amount, sizeof amount, "%g", r.amount);
        out << r.phone << ';' << r.name << ';' << r.first << ';' << r.city << ';' << r.postcode << ';' << amount << ';'
            << date_iso(r.day) << ';' << (r.active ? "VRAI" : "FAUX") << "\r\n";
    }
}

// A measure counts once ok is true; until then its zeros mean nothing. The peak is in KiB, the
// unit Linux uses for ru_maxrss.
struct Measure {
    double seconds = 0;
    long peak_kib = 0;
    bool ok = false;
};

// Declared ahead because timed calls it; without a usage pointer the child's figures are dropped.
bool run_tool(std::vector<std::string> argv, rusage* usage = nullptr);

// Runs a command, best of `runs`; the peak is that process's own maximum resident size (with its children's).
Measure timed(const std::vector<std::string>& argv, int runs) {
    Measure best;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        rusage usage{};
        bool ok = run_tool(argv, &usage);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A failed run ends the series: if it is the first, ok stays false, and if it comes later,
        // the figures of the runs before it are kept.
        if (!ok) return best;
        // The first success must be taken whatever its time, since no run could beat the initial
        // 0.
        if (!best.ok || s < best.seconds) best.seconds = s;
        // Time keeps the smallest run but memory the largest, so a peak reached in one run is not
        // hidden by the others.
        best.peak_kib = std::max(best.peak_kib, usage.ru_maxrss);
        best.ok = true;
    }
    return best;
}

// Takes its own copy of the arguments because posix_spawnp wants writable char pointers. They
// point into these strings, which outlive the call, and the list must end with a null pointer.
bool run_tool(std::vector<std::string> argv, rusage* usage) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output and errors of the child are discarded so that they do not mix with the report; what
    // it has to say must come through its exit status.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // When the start itself fails there is no child to wait for.
    if (rc != 0) return false;
    int status = 0;
    rusage own{};
    // wait4 gives the figures of this one child. getrusage with RUSAGE_CHILDREN would give the
    // largest peak of all children so far, and a small run after a big one would look big.
    wait4(pid, &status, 0, usage ? usage : &own);
    // A child killed by a signal counts as failed, just like a non-zero exit.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Walks the colon-separated folders. For "/usr/bin:/bin" the starts are 0 and 9, then 14 is past
// the length of 13 and the loop ends. The <= lets an empty entry be looked at too; it means the
// current folder, as in a shell.
bool on_path(const char* tool) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        if (::access((fs::path(path.substr(start, end - start)) / tool).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Checking the counts makes a reader that loses rows fail instead of looking fast. It also means
// the repeated empty rows at the end of the ods must not come out as rows.
bool read_ok(const Source& source, std::size_t rows) {
    auto table = tolvix::import::read_source(source, nullptr);
    return table && table->rows.size() == rows && table->headers.size() == 8;
}

// Ratios are this measure over the baseline: 3 s against 1.5 s prints 2.00x. The memory ratio is
// left out when no baseline peak is given.
void report(const char* what, const Measure& m, double baseline, long baseline_peak_kib = 0) {
    if (!m.ok) {
        std::printf("%-40s failed\n", what);
        return;
    }
    std::printf("%-40s %8.3f s  peak %7.1f MiB  %6.2fx the CSV baseline", what, m.seconds, m.peak_kib / 1024.0,
                m.seconds / baseline);
    if (baseline_peak_kib > 0) std::printf(", peak %5.2fx", static_cast<double>(m.peak_kib) / baseline_peak_kib);
    std::printf("\n");
}

// One size: the files written, read and imported by our readers, then the tools.
bool run_size(int rows, bool tools) {
    // Must be set before the fork, since the writer works on its copy of this variable.
    kRows = rows;
    // The process id keeps two benches running at once out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("tolvix-sheet-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::printf("writing %d rows x 8 columns as xlsx, ods and csv in %s\n", kRows, dir.c_str());
    // Written by a child process: the memory it takes never counts in the readings' peaks.
    pid_t writer = fork();
    if (writer == 0) {
        make_xlsx(dir / "liste.xlsx");
        make_ods(dir / "liste.ods");
        make_csv(dir / "liste.csv");
        // _exit leaves without flushing stdio, so text the parent had buffered before the fork is
        // not printed a second time.
        _exit(0);
    }
    int status = 0;
    waitpid(writer, &status, 0);
    // An abort in write_zip arrives here as a signal and not as an exit status, hence both tests.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    for (const char* f : {"liste.xlsx", "liste.ods", "liste.csv"})
        std::printf("  %-12s %8.1f MiB\n", f, static_cast<double>(fs::file_size(dir / f)) / (1 << 20));

    const int runs = 3;
    // Linux resolves this link to the running binary, whatever name or folder it was started from.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // With the program name these make the five arguments main looks for: mode, kind, file and row
    // count, in that order.
    auto ours = [&](const char* mode, const char* kind, const char* file) {
        return timed({self, mode, kind, (dir / file).string(), std::to_string(kRows)}, runs);
    };
    Measure csv = ours("--read", "csv", "liste.csv");
    Measure xlsx = ours("--read", "excel", "liste.xlsx");
    Measure ods = ours("--read", "excel", "liste.ods");
    // Every ratio divides by the CSV time, so without it nothing can be reported; a failed
    // workbook only gets its own "failed" line.
    if (!csv.ok) {
        std::printf("the CSV reading failed: no baseline\n");
        return false;
    }
    std::printf("reading alone (best of %d)\n", runs);
    report("csv reader (baseline)", csv, csv.seconds);
    report("xlsx reader", xlsx, csv.seconds);
    report("ods reader", ods, csv.seconds);
    // The imports are measured separately from the readings and get a baseline of their own, in
    // time and in memory.
    Measure csv_import = ours("--import", "csv", "liste.csv");
    Measure xlsx_import = ours("--import", "excel", "liste.xlsx");
    Measure ods_import = ours("--import", "excel", "liste.ods");
    if (!csv_import.ok) {
        std::printf("the CSV import failed: no baseline\n");
        return false;
    }
    std::printf("whole import: preview and commit into a new campaign (best of %d)\n", runs);
    report("csv import (baseline)", csv_import, csv_import.seconds);
    report("xlsx import", xlsx_import, csv_import.seconds, csv_import.peak_kib);
    report("ods import", ods_import, csv_import.seconds, csv_import.peak_kib);
    std::printf("the tools, against the CSV import\n");
    // The tools' table is set against the import time, while the ratio lines under each tool use
    // the plain reader's time.
    const double baseline = csv_import.seconds;
    if (!tools) {
        std::printf("the tools are skipped (--no-tools)\n");
    } else if (on_path("xlsx2csv")) {
        Measure tool = timed({"xlsx2csv", (dir / "liste.xlsx").string(), (dir / "x2c.csv").string()}, 1);
        report("xlsx2csv on the xlsx", tool, baseline);
        // Below 1 means our reader is faster than the tool.
        if (tool.ok && xlsx.ok) std::printf("  xlsx reader / xlsx2csv: %.3f\n", xlsx.seconds / tool.seconds);
    } else {
        std::printf("xlsx2csv not found: skipped (apt-get install xlsx2csv)\n");
    }
    // Nothing to do here: the branch above has already printed the skip message for both tools.
    if (!tools) {
    } else if (on_path("soffice")) {
        // A profile inside the bench folder keeps the user's own settings out of the run and goes
        // away with the folder.
        std::string profile = "-env:UserInstallation=file://" + (dir / "lo-profile").string();
        // A first start creates the profile; it is not part of the conversion's time.
        run_tool({"soffice", "--headless", "--norestore", profile, "--terminate_after_init"});
        for (const char* file : {"liste.xlsx", "liste.ods"}) {
            fs::path out = dir / "lo";
            Measure tool = timed({"soffice", "--headless", "--norestore", profile, "--convert-to", "csv", "--outdir",
                                  out.string(), (dir / file).string()},
                                 1);
            std::string what = std::string("LibreOffice to CSV, ") + file;
            report(what.c_str(), tool, baseline);
            // Picks the reading of the same file that LibreOffice has just converted.
            const Measure& reader = std::string_view(file).ends_with("xlsx") ? xlsx : ods;
            if (tool.ok && reader.ok) std::printf("  our reader / LibreOffice: %.3f\n", reader.seconds / tool.seconds);
        }
    } else {
        std::printf("soffice not found: LibreOffice skipped (apt-get install libreoffice-calc-nogui)\n");
    }
    // Setting TOLVIX_BENCH_KEEP to anything, even an empty value, keeps the files for a closer
    // look.
    if (!std::getenv("TOLVIX_BENCH_KEEP")) fs::remove_all(dir);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A reading, or a whole import, in a fresh process of its own, so that its peak memory is only its own.
    if (argc == 5 && (std::string_view(argv[1]) == "--read" || std::string_view(argv[1]) == "--import")) {
        kRows = std::atoi(argv[4]);
        std::string_view kind = argv[2];
        fs::path file = argv[3];
        // The separator and encoding are those make_csv writes; any other kind is opened as a
        // workbook, which covers both xlsx and ods.
        Source source = kind == "csv" ? Source{CsvSource{file, U';', "utf-8", true}}
                                      : Source{ExcelSource{file, std::nullopt, true}};
        if (std::string_view(argv[1]) == "--read") return read_ok(source, kRows) ? 0 : 1;
        // The campaign is created beside the input under this process's id, for instance
        // liste.csv.1234.tolvix, so repeated runs do not meet the same file.
        fs::path work = file;
        work += "." + std::to_string(getpid()) + ".tolvix";
        // Doing the work in a lambda means the document object is gone, on success or failure,
        // before its file is removed.
        bool ok = [&] {
            auto doc = tolvix::store::create_document(work, {});
            if (!doc) return false;
            // The preview comes first because the commit needs its mapping, and the commit sits
            // inside an undo step that must be opened before and committed after it, so the time
            // covers the undo records too.
            auto preview = tolvix::import::build_preview(*doc, source, nullptr);
            if (!preview || !tolvix::undo::begin_step(*doc, "l'import")) return false;
            auto done = tolvix::import::commit_checks(*doc, source, nullptr, preview->mapping);
            // An import that adds fewer or more recipients than rows written is a failure.
            return done && tolvix::undo::commit_step(*doc) && done->report.added == static_cast<std::uint64_t>(kRows);
        }();
        std::error_code ec;
        // The error code form does not throw, so a failed removal cannot change the result.
        fs::remove(work, ec);
        return ok ? 0 : 1;
    }
    bool tools = true;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--no-tools") tools = false;
        else sizes.push_back(std::atoi(argv[i]));
    }
    // The default sizes apply when no row count was given; --no-tools alone still runs both.
    if (sizes.empty()) sizes = {100'000, 1'000'000};
    // The first size that fails stops the run with status 1, and larger sizes after it are not
    // tried.
    for (int size : sizes)
        if (!run_size(size, tools)) return 1;
    // The goal is printed for the reader to compare; the exit status is 0 whatever the ratios
    // were.
    std::printf("goal: each workbook read faster than the tools, and imported in under 2x the CSV import's time "
                "and within 1.2x its peak memory\n");
    return 0;
}
