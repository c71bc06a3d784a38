// A legacy archive turned into a new campaign, with the report of what the conversion did: columns, recipients
// with their highlights, blocks and sent marks, past sendings, functions, message, filters, labels, test numbers
// and provenance. The new campaign belongs to the conversion alone until it is returned.
#pragma once
#include <filesystem>
#include <string>
#include <utility>

#include "base/result.h"
#include "legacy/archive.h"
#include "records/document.h"
#include "store/campaign_doc.h"

namespace tolvix::legacy {

// Fills a freshly created campaign; the first store error ends it.
Result<LegacyReport> convert(store::CampaignDoc& doc, const LegacyArchive& archive, const std::string& source);

// Reads the archive, makes a new untitled campaign in the work folder and converts into it; on failure the new
// campaign is closed and its work copy deleted. Its suggested path is the archive's with the campaign extension.
Result<std::pair<store::CampaignDoc, LegacyReport>> import_legacy(const std::filesystem::path& work_folder,
                                                                   const std::filesystem::path& archive_path,
                                                                   JetReader reader = nullptr);

// Soldes.sms -> Soldes.tolvix, Soldes.sms.save -> Soldes.sms.tolvix.
std::filesystem::path suggested_path(const std::filesystem::path& archive_path);

}  // namespace tolvix::legacy
