// The one window the configuration declares, as shipped, and the identifier the single instance runs under.
#pragma once
#include <string>

namespace tolvix::shell {

inline constexpr const char* kAppIdentifier = "com.dravem.tolvix";

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title = "Tolvix";
    int width = 1280, height = 800;
    int minWidth = 960, minHeight = 600;
    bool maximized = true;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool dragDropEnabled = true;
    bool zoomHotkeysEnabled = false;
    bool incognito = false;
};

}  // namespace tolvix::shell
