/*
 * Builds each record in a reused string and hands it whole to a buffered file. A writer is opened,
 * given its records in order, then finished once, which is when the replacement count is known. In
 * Windows-1252 a cell is encoded first and checked for quoting afterwards, so the quoting works on
 * the bytes that reach the file.
 */
#include "export/csv_writer.h"

#include <algorithm>
#include <memory>

#include "export/windows1252.h"
#include "i18n/i18n.h"

namespace tolvix::export_ {

namespace {

constexpr std::size_t kBuffer = 8192;

}  // namespace

CsvWriter::CsvWriter(int fd, char separator, bool windows1252)
    : file_(std::make_unique<OutFile>(fd, kBuffer)), separator_(separator), windows1252_(windows1252) {
    // The index goes through unsigned char because a plain char above 0x7F may be negative and
    // would fall outside the table.
    for (char c : {separator, '"', '\r', '\n'}) special_[static_cast<unsigned char>(c)] = true;
}

// Each inner quote is copied along with the text before it, then written a second time: a"b
// becomes "a""b".
void CsvWriter::append_field(std::string_view field) {
    const auto special = [&](char c) { return special_[static_cast<unsigned char>(c)]; };
    if (std::none_of(field.begin(), field.end(), special)) {
        record_ += field;
        return;
    }
    record_ += '"';
    for (std::size_t at = 0;;) {
        const std::size_t quote = field.find('"', at);
        if (quote == std::string_view::npos) {
            record_.append(field.substr(at));
            break;
        }
        record_.append(field.substr(at, quote + 1 - at));
        record_ += '"';
        at = quote + 1;
    }
    record_ += '"';
}

Result<CsvWriter> CsvWriter::open(int fd, char separator, bool byte_order_mark, bool windows1252) {
    CsvWriter writer(fd, separator, windows1252);
    if (byte_order_mark)
        if (auto done = writer.file_->write("\xEF\xBB\xBF"); !done) return fail(done.error());
    return writer;
}

Result<void> CsvWriter::write_record(std::span<const std::string_view> fields) {
    // The first record sets the count the later ones must match. A refused record is not counted,
    // so the message gives its own number, starting from 1.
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
                // append_windows1252 adds to its output, so the previous cell has to be cleared
                // first.
                encoded_.clear();
                append_windows1252(encoded_, fields[i], replaced_);
                append_field(encoded_);
            } else {
                append_field(fields[i]);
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
