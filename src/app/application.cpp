/*
 * Constructs the application, with tasks at 2 or more even when hardware_concurrency returns 0.
 */
#include "app/application.h"

#include <algorithm>

namespace tolvix::lib {

Application::Application(shell::Host& host)
    : host(host), tasks(std::max(2u, std::thread::hardware_concurrency())) {}

}  // namespace tolvix::lib
