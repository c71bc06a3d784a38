// The demo account of the local stand-in: a profile, some credit with a price list, two senders and a
// few scheduled sendings, a text assistant and a link shortener, so that every screen has something to show
// without an account.
#pragma once
#include "fake_account.h"
#include "fake_service.h"

namespace tolvix::fakes {

// Routes the demo replies on the service and lets it accept every access token the account server issues.
void seed_demo(FakeService& service, FakeAccount& account);

}  // namespace tolvix::fakes
