// The workstation identifier kept in a folder's poste.id: read back, or created the first time.
#pragma once
#include <filesystem>
#include <string>

namespace tolvix::list_source {

// Never fails and never answers an empty text. Two first calls racing on one folder agree on one identifier.
std::string workstation_id(const std::filesystem::path& folder);

}  // namespace tolvix::list_source
