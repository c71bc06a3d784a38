/*
 * Takes the build's sign-in settings and asks for at least two task workers, since
 * hardware_concurrency may return 0.
 */
#include "lib/application.h"

#include <algorithm>

#include "shell/build_settings.h"

namespace tolvix::lib {

Application::Application(shell::Host& host)
    : host(host), signIn{shell::kIssuerUrl, shell::kClientId}, tasks(std::max(2u, std::thread::hardware_concurrency())) {}

}  // namespace tolvix::lib
