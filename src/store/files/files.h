// Campaign files on disk: the private work copy every change goes to, its locked sidecar, opening, saving
// through a temporary file renamed over the target, and closing.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "store/campaign_doc.h"
#include "store/sendings.h"
#include "store/sqlite/sqlite.h"

namespace tolvix::files {

using store::CampaignDoc;

// Exactly the given flags, plus extended result codes and the 5,000 ms busy time-out; no pragma.
Result<sqlite::Connection> open_connection(const std::filesystem::path& path, int flags);
// "VACUUM INTO" to a new file; the SQLite error unchanged.
Result<void> vacuum_into(sqlite::Connection& conn, const std::string& destination);

// A path as it arrives from outside; one holding NUL is refused, since the system would read it cut short there.
Result<std::filesystem::path> file_path(std::string_view text);
// A new work copy's name in the work folder, its sidecar already there and locked as that of a copy being made:
// a process that ends before the copy is a campaign (or while it serves as a snapshot) leaves a copy that the
// next listing tells from one being made, and removes.
struct WorkCopyName {
    std::filesystem::path path;
    store::OpenFile making;
};
Result<WorkCopyName> work_copy_path(const std::filesystem::path& work_folder);
Result<CampaignDoc> new_document(const std::filesystem::path& work_folder);
// The user columns a new campaign starts with, in order.
std::vector<std::string> new_campaign_columns();
// The user's file read into a new file of the work folder, with nothing ever written beside it (a file in WAL
// mode is taken with its log as bytes); a file that is not a campaign, or whose pages are damaged, is refused
// and leaves nothing. The stamp is the file's as it was read.
struct UserFileCopy {
    std::filesystem::path work;
    std::optional<store::FileStamp> stamp;
    store::OpenFile making;
};
// Without `check_pages` the pages of a copy taken as bytes are not read through: for a snapshot only written
// back with sendings added, never opened as the campaign.
Result<UserFileCopy> copy_user_file(const std::filesystem::path& work_folder, const std::filesystem::path& path,
                                    bool check_pages = true);
// The user's file is only read (the temporary files of dead saves beside it go); the campaign lives in a new work copy.
Result<CampaignDoc> open_document(const std::filesystem::path& work_folder, const std::filesystem::path& path);
Result<CampaignDoc> copy_document(const std::filesystem::path& work_folder, CampaignDoc& doc);
// The target is either left untouched or replaced whole by the new file; a link is saved through. Temporary files
// of saves that died beside the target go after a successful save, as they do when the file is opened.
//
// A save to the campaign's own file that finds it replaced or changed since this copy read or wrote it first
// carries the sendings and results it holds into the campaign, then, asked, refuses with kChangedOnDisk
// followed by the sentence that says so; replace goes on and writes the file. Before that refusal the
// sendings and results this copy holds and the file lacks are written into the file on their own (the file as
// it stands, with them added), so that no answer keeps them from it.
enum class WhenChanged { ask, replace };
inline constexpr std::string_view kChangedOnDisk = "CAMPAIGN_CHANGED:";
Result<void> save_document(CampaignDoc& doc, const std::optional<std::filesystem::path>& target = std::nullopt,
                           WhenChanged when_changed = WhenChanged::ask);
// The sentence of a kChangedOnDisk refusal; none for any other error.
std::optional<std::string> changed_on_disk(const std::string& error);

// Another copy may have saved sendings into the campaign's file since this copy read or wrote it: when the file
// is not as this copy knows it, its sendings and results are taken in, so that their recipients count as sent
// here too. One stat when nothing changed. The counts taken in.
Result<store::Carried> take_in_file_sendings(CampaignDoc& doc);
// Once, the sentences that tell the user of the recipients that what was taken in made count as sent (reached by
// another copy's sendings, held by its sendings in progress or interrupted, marked « envoyé »), and what to do;
// none when there is nothing new to tell.
std::optional<std::string> take_in_notice(CampaignDoc& doc);
// A real send whose record could not reach its file does not start: refused, with what to do, when the file is
// gone (renamed or moved).
Result<void> check_file_before_send(CampaignDoc& doc);
// The file knows of a send before its first post: the sendings this copy holds and the file lacks (the send's
// pending rows with the recipients they are about to post) are written into the file on their own, the file's
// content taken in first and the rest of it left as it is, renamed over it only while it is still the file read.
// Refused (nothing written) when the file is gone, cannot be read or written, or when what it holds of other
// copies made recipients count as sent here (the message is then the notice). `only_sendings_unsaved`: the
// campaign held nothing unsaved before the send's rows, so that, while the file is as this copy last wrote it,
// the campaign is written whole, as a save.
Result<void> write_send_intent(CampaignDoc& doc, bool only_sendings_unsaved = false);
// The same for a send's outcome, or any sendings this copy holds that the file lacks, without the refusal for
// what was taken in; false when the campaign has no file.
Result<bool> write_sendings(CampaignDoc& doc);
// The stamp of the regular file a path names, through links; none when there is none.
std::optional<store::FileStamp> stamp_path(const std::filesystem::path& path);
// The copy and whether it had sendings; the open campaign is not changed.
Result<std::pair<CampaignDoc, bool>> save_as_new_campaign(CampaignDoc& doc, const std::filesystem::path& work_folder,
                                                           const std::filesystem::path& target);
void close_document(CampaignDoc doc);
void close_document_keep_lock(CampaignDoc doc);
void release_lock(CampaignDoc& doc);
// The sidecar held open with an exclusive flock, so that another process can tell a live copy from an orphan.
// It names the campaign's file and the file's stamp as this copy last read or wrote it, so that a recovered
// copy still knows whether the file changed since.
// `previous` is the stamp the file had before a rename over it that may not have happened: the sidecar is written
// with the stamp the file will have before the rename, so a kill between the two leaves a sidecar that knows
// either.
std::optional<store::OpenFile> write_sidecar(const std::filesystem::path& work_path,
                                             const std::optional<std::filesystem::path>& campaign,
                                             const std::optional<store::FileStamp>& stamp = std::nullopt,
                                             const std::optional<store::FileStamp>& previous = std::nullopt);
// The sidecar of the open copy written again with its file and that file's stamp.
void rewrite_sidecar(CampaignDoc& doc);
void remove_work_files(const std::filesystem::path& work_path);
// The database and its companions, the sidecar left.
void remove_database_files(const std::filesystem::path& work_path);
std::string display_name(const CampaignDoc& doc);
std::filesystem::path with_campaign_extension(const std::filesystem::path& path);
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);
std::string work_path_text(const CampaignDoc& doc);
// The sidecar's content: {"source":...,"pid":...,"stamp":{...},"previous":{...}}, each stamp only when known, or
// {"source":null,"pid":...,"making":true} for a copy being made; none for a path that is not valid UTF-8.
std::optional<std::string> sidecar_json(const std::optional<std::filesystem::path>& campaign, unsigned pid,
                                        const std::optional<store::FileStamp>& stamp = std::nullopt,
                                        const std::optional<store::FileStamp>& previous = std::nullopt);
std::string making_sidecar_json(unsigned pid);

}  // namespace tolvix::files
