// Facts about the running application that only the window layer can find, handed down to the operations.
#pragma once
#include <optional>
#include <string>

namespace tolvix::api {

// The web view's version text, set once the window has made its web view; none until then.
void set_webview_version(std::optional<std::string> version);
std::optional<std::string> webview_version();

}  // namespace tolvix::api
