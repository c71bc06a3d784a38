// The demo account of the local stand-in: a profile, some credit with a price list, senders in the three
// states, scheduled sendings and a short history, a text assistant and a link shortener, so that every screen
// has something to show without an account.
#pragma once
#include "account_records.h"
#include "fake_account.h"
#include "fake_helloasso.h"
#include "fake_service.h"

namespace tolvix::fakes {

// The demo account's price list, as "/user" gives its "Rates".
nlohmann::json demo_rates();

// The account's records alone: credit and prices, senders (the name "INFO" is refused), three scheduled
// sendings of which 90212 has already left, and a history of a few days.
void seed_account_records(FakeAccountRecords& records);

// Routes the demo replies on the service; the account server hands it its tokens (`accepted_by`).
void seed_demo(FakeService& service);

// HelloAsso for the demo: the API client "demo-client" / "demo-secret" reaches one organisation with three
// forms; its membership form holds a few dozen registrations (two without a number, one number twice).
void seed_demo_helloasso(FakeHelloasso& helloasso);

}  // namespace tolvix::fakes
