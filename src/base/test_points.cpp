/*
 * Calls an installed hook with the name of each point reached, and costs one atomic load when
 * there is none.
 */
#include "base/test_points.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace tolvix::base {
namespace {

std::mutex gMutex;
std::shared_ptr<const std::function<void(std::string_view)>> gHook;
std::atomic<bool> gAny = false;

}  // namespace

void test_point(std::string_view name) {
    if (!gAny.load(std::memory_order_acquire)) return;
    std::shared_ptr<const std::function<void(std::string_view)>> hook;
    {
        std::lock_guard lock(gMutex);
        // The copy keeps the hook alive if it is replaced during the call, and calling it outside
        // the lock lets a hook block without stopping other threads or a new installation.
        hook = gHook;
    }
    if (hook) (*hook)(name);
}

namespace testing {
void set_test_point_hook(std::function<void(std::string_view)> hook) {
    std::lock_guard lock(gMutex);
    gHook = hook ? std::make_shared<const std::function<void(std::string_view)>>(std::move(hook)) : nullptr;
    gAny = gHook != nullptr;
}
}  // namespace testing

}  // namespace tolvix::base
