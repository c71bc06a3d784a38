// A timed run of the blocklists: a full synchronisation of 1,000,000 numbers (download over loopback HTTP from
// the fake service, the reply read and normalised, the rows written) against the sqlite3 command line's .import
// of the same rows as CSV into the same table; then the marking of one edited row of a 100,000-row campaign
// against the million numbers, as the operation front runs it after a one-cell edit.
// The synchronisation runs in a process of its own, so that its peak memory (getrusage) is its own; the fake
// service stays in this one. Usage: blocklists_bench [numbers] (default 1000000).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "blocklists/pages.h"
#include "blocklists/reply_reader.h"
#include "blocklists/sync.h"
#include "fake_service.h"
#include "store/blocklist_marks.h"
#include "store/loading.h"
#include "store/rows.h"

extern char** environ;

using namespace tolvix;

namespace {

const std::filesystem::path kDir = std::filesystem::temp_directory_path() / "tolvix-blocklists-bench";

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

template <class T>
T must(Result<T> r, const char* what) {
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", what, r.error().c_str());
        std::exit(1);
    }
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

struct Run {
    double seconds = 0;
    long peak_kb = 0;
    bool ok = false;
};

Run spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const double t0 = now();
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {};
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return {};
    return {now() - t0, usage.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

std::string self() { return "/proc/" + std::to_string(getpid()) + "/exe"; }

// The service's reply and the rows it gives, as CSV for the baseline: the numbers written the ways the service
// writes them, dates of Paris, three sources.
void make_reply(long n, std::string& body, const std::filesystem::path& csv) {
    static const char* kSource[] = {"sms", "manual", "detected"};
    const std::int64_t base = *blocklists::read_date("2025-01-15 10:00:00");
    std::ofstream out(csv, std::ios::binary);
    body.clear();
    body.reserve(static_cast<std::size_t>(n) * 90);
    body += '[';
    std::string row;
    for (long i = 0; i < n; ++i) {
        const long m = i % 100'000'000;
        char phone[40], date[32];
        if (i % 3 == 0)
            std::snprintf(phone, sizeof phone, "\"06 %02ld %02ld %02ld %02ld\"", m / 1'000'000, m / 10'000 % 100,
                          m / 100 % 100, m % 100);
        else if (i % 3 == 1)
            std::snprintf(phone, sizeof phone, "\"+33 6%08ld\"", m);
        else
            std::snprintf(phone, sizeof phone, "\"0033 6%08ld\"", m);
        const long at = i % 3600;
        std::snprintf(date, sizeof date, "2025-01-15 10:%02ld:%02ld", at / 60, at % 60);
        if (i) body += ',';
        body += "{\"Id\":";
        body += std::to_string(1000 + i);
        body += ",\"PhoneNumber\":";
        body += phone;
        body += ",\"DateAdded\":\"";
        body += date;
        body += "\",\"Source\":\"";
        body += kSource[i % 3];
        body += "\"}";
        char msisdn[16];
        std::snprintf(msisdn, sizeof msisdn, "336%08ld", m);
        row = "blacklist,";
        row += msisdn;
        row += ',' + std::to_string(1000 + i) + ',' + std::to_string(base + at) + ',' + kSource[i % 3] + '\n';
        out << row;
    }
    body += ']';
}

// The child: one forced synchronisation, as `lists_sync` runs it; its own time and the rows it wrote.
int sync_one(const std::string& url, const std::filesystem::path& db, long expected) {
    auto job = blocklists::ProgressJob::quiet();
    const double t0 = now();
    auto done = blocklists::sync(db, {url, "tok"}, true, job);
    const double t1 = now();
    if (!done || !*done) return std::fprintf(stderr, "sync: %s\n", done ? "not run" : done.error().c_str()), 1;
    auto states = must(blocklists::status(db), "status");
    if (states.at(0).count != expected)
        return std::fprintf(stderr, "stored %lld of %ld\n", (long long)states.at(0).count, expected), 1;
    std::printf("%.3f\n", t1 - t0);
    return 0;
}

// The child: the reply alone read and normalised, its bytes already in memory.
int read_one(const std::filesystem::path& body_file) {
    std::ifstream in(body_file, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const double t0 = now();
    auto entries = must(blocklists::read_reply(body), "read");
    std::printf("%.3f %zu\n", now() - t0, entries.size());
    return 0;
}

double read_split(const std::filesystem::path& file) {
    double v = 0;
    if (FILE* f = std::fopen(file.c_str(), "r")) {
        if (std::fscanf(f, "%lf", &v) != 1) v = 0;
        std::fclose(f);
    }
    return v;
}

void bench_sync(long n) {
    std::printf("== full synchronisation of %ld numbers\n", n);
    std::string body;
    const auto csv = kDir / "entries.csv";
    make_reply(n, body, csv);
    const auto body_file = kDir / "reply.json";
    std::ofstream(body_file, std::ios::binary) << body;
    const double reply_mb = static_cast<double>(body.size()) / 1e6;

    const auto read_out = kDir / "read.txt";
    Run reading = spawn({"sh", "-c", "exec \"" + self() + "\" --read \"" + body_file.string() + "\" > \"" +
                                         read_out.string() + "\""});
    const double parse = reading.ok ? read_split(read_out) : 0;

    fakes::FakeService service(false);
    service.accept_token("tok");
    fakes::Reply reply = fakes::Reply::text(200, std::move(body), "application/json");
    reply.headers.emplace_back("x-tolvix-details", "1");
    service.on("GET", "/blacklist", std::move(reply));
    fakes::Reply none = fakes::Reply::text(200, "[]", "application/json");
    none.headers.emplace_back("x-tolvix-details", "1");
    service.on("GET", "/bouncelist", none);

    const auto db = kDir / "lists.db";
    const auto sync_out = kDir / "sync.txt";
    Run mine = spawn({"sh", "-c", "exec \"" + self() + "\" --sync " + service.base_url() + " \"" + db.string() +
                                      "\" " + std::to_string(n) + " > \"" + sync_out.string() + "\""});
    if (!mine.ok) {
        std::printf("synchronisation failed\n");
        return;
    }
    const double inner = read_split(sync_out);

    // The same table, its schema made by the same code, filled by the command line from the stored form.
    double base = 0;
    const auto base_db = kDir / "baseline.db";
    { must(blocklists::open_db(base_db), "baseline schema"); }
    Run cli = spawn({"sqlite3", base_db.string(), ".import --csv '" + csv.string() + "' entries"});
    if (cli.ok) base = cli.seconds;
    else std::printf("sqlite3 command line not found or failed (package sqlite3): no baseline\n");

    std::printf("reply %.1f MB; read and normalise alone %.2f s; sync in the child %.2f s\n", reply_mb, parse, inner);
    std::printf("sync process %.2f s   .import %.2f s   ratio %.2fx (goal <= 3x)   peak %.1f MB (goal < 300 MB)"
                "   .import peak %.1f MB\n",
                mine.seconds, base, base > 0 ? mine.seconds / base : 0.0, mine.peak_kb / 1024.0, cli.peak_kb / 1024.0);
}

void bench_marking() {
    const std::int64_t rows_n = 100'000;
    std::printf("== marking after a one-cell edit: %lld rows, 1,000,000 blocked numbers\n", (long long)rows_n);
    auto doc = must(store::create_document(kDir / "campaign.db", {"Nom"}), "create");
    std::vector<RowIn> rows(rows_n);
    for (std::int64_t i = 0; i < rows_n; ++i) {
        char phone[32];
        std::snprintf(phone, sizeof phone, "06%08lld", (long long)i);
        rows[i].phone = phone;
        rows[i].values.emplace_back(1, "Dupont " + std::to_string(i));
    }
    const auto ids = must(store::insert_recipients(doc, rows, std::nullopt), "insert");
    store::BlockedNumbers blocked;
    // One row in ten is on a list; the rest of the million are numbers the campaign does not hold.
    for (std::int64_t i = 0; i < 1'000'000; ++i) {
        const std::int64_t number = i < rows_n / 10 ? 33600000000 + i * 10 : 33700000000 + i;
        blocked.add(std::to_string(number), i % 3 == 0);
    }
    must(store::apply_blocklists(doc, blocked), "first marking");
    const double t0 = now();
    must(store::apply_blocklists(doc, blocked), "whole marking");
    const double whole = now() - t0;
    // Each edit puts a row's phone on or off a list, so that every marking has a change to write.
    std::vector<double> times;
    for (int k = 0; k < 200; ++k) {
        const std::int64_t id = ids[static_cast<std::size_t>(k * 487 % rows_n)];
        char phone[32];
        std::snprintf(phone, sizeof phone, "07%08d", k % 2 ? k : 0);
        must(store::update_row(doc, id, FieldPhone{}, k % 2 ? std::string(phone) : "0600000000"), "edit");
        const double t1 = now();
        must(store::apply_blocklists_to(doc, blocked, undo::IdRuns{{id, id}}), "marking");
        times.push_back(now() - t1);
    }
    std::sort(times.begin(), times.end());
    std::printf("one edited row: median %.3f ms, worst %.3f ms of %zu (goal < 5 ms)   whole campaign %.1f ms\n",
                times[times.size() / 2] * 1e3, times.back() * 1e3, times.size(), whole * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--sync") == 0) return sync_one(argv[2], argv[3], std::atol(argv[4]));
    if (argc == 3 && std::strcmp(argv[1], "--read") == 0) return read_one(argv[2]);
    const long n = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    std::filesystem::remove_all(kDir);
    std::filesystem::create_directories(kDir);
    bench_sync(n);
    bench_marking();
    std::filesystem::remove_all(kDir);
    return 0;
}
