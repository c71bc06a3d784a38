// Named points inside the long procedures whose interruption matters (a send, a write over a campaign file),
// where a test may hold the thread that reaches them, to end the process exactly there. Nothing happens at a
// point unless a test installed a hook.
#pragma once
#include <functional>
#include <string_view>

namespace tolvix::base {

void test_point(std::string_view name);

namespace testing {
// Called with each point's name as it is reached, on the thread that reaches it; an empty function removes it.
void set_test_point_hook(std::function<void(std::string_view)> hook);
}  // namespace testing

}  // namespace tolvix::base
