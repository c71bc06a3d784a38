/*
 * Keeps one optional text behind a mutex, so one thread may set it while another takes its own
 * copy.
 */
#include "ops/app_facts.h"

#include <mutex>

namespace tolvix::api {
namespace {

std::mutex gMutex;
std::optional<std::string> gWebview;

}  // namespace

void set_webview_version(std::optional<std::string> version) {
    std::lock_guard lock(gMutex);
    gWebview = std::move(version);
}

std::optional<std::string> webview_version() {
    std::lock_guard lock(gMutex);
    return gWebview;
}

}  // namespace tolvix::api
