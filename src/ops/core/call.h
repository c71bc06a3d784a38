// What one document operation receives, and the small rules every handler shares: the messages, the lock of
// the open campaign, the clock.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "i18n/i18n.h"
#include "records/json_text.h"
#include "store/doc_state.h"
#include "store/undo/undo.h"
#include "tolapi/api.h"

namespace tolvix::api {

using Json = records::Json;
// An answer keeps each record's key order on its way to the page; a Json returned by a handler is sorted.
using OrderedJson = records::OrderedJson;
using OpResult = Result<OrderedJson>;
using Clock = std::function<std::chrono::system_clock::time_point()>;

inline constexpr std::string_view kNoCampaign = "Aucune campagne ouverte.";
inline constexpr std::string_view kSendingRuns =
    "Un envoi est en cours : attendez qu'il se termine avant de fermer ou de changer de campagne.";

// The context of one doc_call request. Each worker owns its copy: the DocState handle shares the one campaign.
struct DocCall {
    store::DocState doc;
    std::filesystem::path work_folder;   // "work" in the application folder; the application folder is its parent
    std::filesystem::path recents_file;  // recents.json
    std::optional<tolapi::ApiContext> api;
    // The signed-in session's account key ("{technicalId}@{host}"), none when signed out: the only account
    // whose blocklists an operation may read or change.
    std::optional<std::string> account;
    // The servers this run talks to in place of the build's own ({build's address, address in use}), as the
    // command line set them: the page names only the build's.
    std::vector<std::pair<std::string, std::string>> addresses_in_use;
    // The build's servers this run never calls (the update manifest of a build without updates), which the
    // network diagnosis leaves out.
    std::vector<std::string> addresses_unused;
    // Everything that reads "now" asks here, so that tests can set the time.
    Clock now = [] { return std::chrono::system_clock::now(); };
    // Set by a handler whose answer is no place for the ids of the rows it added (an import's may be a
    // million): the operation front marks those rows alone against the blocklists.
    std::optional<undo::IdRuns> added_rows;
};

// The open campaign under the document lock: the broken lock and the closed campaign give their messages.
class OpenDoc {
public:
    store::CampaignDoc& operator*() { return **guard_; }
    store::CampaignDoc* operator->() { return &**guard_; }
    // The slot itself, for the handlers that replace or close the campaign.
    std::optional<store::CampaignDoc>& slot() { return *guard_; }

private:
    friend Result<OpenDoc> open_doc(const DocCall& call);
    explicit OpenDoc(store::DocState::Guard guard) : guard_(std::move(guard)) {}
    store::DocState::Guard guard_;
};
Result<OpenDoc> open_doc(const DocCall& call);
// The lock alone, for the handlers that also work without a campaign; the broken lock gives its message.
Result<store::DocState::Guard> lock_doc(const DocCall& call);

}  // namespace tolvix::api
