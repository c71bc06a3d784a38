// The workstation identifier kept in a folder's poste.id: read back, or created the first time.
#pragma once
#include <filesystem>
#include <string>

namespace tolvix::platform {

// Never fails and never answers an empty text. Two first calls racing on one folder agree on one identifier.
// fresh, a new random token that is also safe in a file name, is the identifier kept when the folder has none.
std::string workstation_id(const std::filesystem::path& folder, const std::string& fresh);

}  // namespace tolvix::platform
