#include "export/csv_writer.h"

#include <memory>

#include "export/windows1252.h"
#include "i18n/i18n.h"

namespace tolvix::export_ {

namespace {

constexpr std::size_t kBuffer = 8192;

void append_field(std::string& out, std::string_view field, char separator) {
    const char specials[] = {separator, '"', '\r', '\n', '\0'};
    if (field.find_first_of(specials) == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

CsvWriter::CsvWriter(int fd, char separator, bool windows1252)
    : file_(std::make_unique<OutFile>(fd, kBuffer)), separator_(separator), windows1252_(windows1252) {}

Result<CsvWriter> CsvWriter::open(int fd, char separator, bool byte_order_mark, bool windows1252) {
    CsvWriter writer(fd, separator, windows1252);
    if (byte_order_mark)
        if (auto done = writer.file_->write("\xEF\xBB\xBF"); !done) return fail(done.error());
    return writer;
}

Result<void> CsvWriter::write_record(std::span<const std::string> fields) {
    if (records_ == 0) fields_ = fields.size();
    if (fields.size() != fields_)
        return fail(i18n::say("la ligne {n} compte {got} cellules au lieu de {want}",
                              {{"n", std::to_string(records_ + 1)},
                               {"got", std::to_string(fields.size())},
                               {"want", std::to_string(fields_)}}));
    record_.clear();
    // A lone empty field would be an empty line, which readers skip: quoted, it stays a record.
    if (fields.size() == 1 && fields[0].empty()) {
        record_ = "\"\"";
    } else {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) record_ += separator_;
            if (windows1252_) {
                encoded_ = encode_windows1252(fields[i], replaced_);
                append_field(record_, encoded_, separator_);
            } else {
                append_field(record_, fields[i], separator_);
            }
        }
    }
    record_ += "\r\n";
    ++records_;
    return file_->write(record_);
}

Result<std::uint64_t> CsvWriter::finish() {
    if (auto done = file_->sync_and_close(); !done) return fail(done.error());
    return replaced_;
}

}  // namespace tolvix::export_
