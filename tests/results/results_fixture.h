// A campaign with recipients and real sendings recorded as the send records them, the fake service behind
// the call, and helpers that read the stored results back.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_service.h"
#include "ops_fixture.h"
#include "results/refresh/refresh.h"
#include "sending/records.h"
#include "store/columns.h"
#include "store/connection.h"
#include "store/rows.h"
#include "store/token.h"
#include "test_env.h"

namespace tolvix::test {

// How a recorded sending differs from a plain real one sent at once.
struct Sending {
    std::optional<std::int64_t> group = std::nullopt;
    std::optional<std::string> apiId = "S1";
    std::string kind = "real";
    std::optional<std::string> scheduled = std::nullopt;
    std::vector<std::string> refused = {};  // tokens the service filtered
};

class ResultsFixture : public OpsFixture {
protected:
    void SetUp() override {
        OpsFixture::SetUp();
        fakes::TestEnv::get().reset();
        service.accept_token("tok");
        call.api = tolapi::ApiContext{service.base_url(), "tok"};
        ok("doc_new");
    }

    store::CampaignDoc& doc() {
        guard.reset();
        guard.emplace(*call.doc.lock());
        return ***guard;
    }
    // Lets the operations take the lock again.
    void unlock() { guard.reset(); }

    // One recipient per name, in the first user column; their tokens in order.
    std::vector<std::string> add_rows(const std::vector<std::string>& names) {
        auto& d = doc();
        auto columns = store::list_columns(d);
        EXPECT_TRUE(columns && !columns->empty());
        std::vector<RowIn> rows;
        for (std::size_t i = 0; i < names.size(); ++i)
            rows.push_back(RowIn{"+3361000" + std::to_string(1000 + phones.size() + i), {{columns->front().id, names[i]}}});
        auto ids = store::insert_recipients(d, rows, std::nullopt);
        EXPECT_TRUE(ids) << ids.error();
        auto tokens = store::token_of(d, *ids);
        EXPECT_TRUE(tokens);
        for (std::size_t i = 0; i < ids->size(); ++i) {
            phones[(*tokens)[i]] = rows[i].phone;
            row_of[(*tokens)[i]] = (*ids)[i];
        }
        unlock();
        return *tokens;
    }

    // A sending that the service accepted for these tokens; its id.
    std::int64_t add_sending(const std::vector<std::string>& tokens) { return add_sending(tokens, Sending{}); }
    std::int64_t add_sending(const std::vector<std::string>& tokens, const Sending& s) {
        auto& d = doc();
        auto id = sending::insert_sending(d, s.group, s.kind, "Soldes d'hiver", "2025-03-04T10:00:00Z", s.scheduled,
                                          static_cast<std::int64_t>(tokens.size()), 1, 1, "{}");
        EXPECT_TRUE(id) << id.error();
        sending::SendResult result;
        for (const auto& t : tokens) result.accepted.push_back({t, phones[t], std::nullopt, 0.045});
        for (const auto& t : s.refused) result.filtered.push_back({t, phones[t], "Blacklisted", std::nullopt});
        result.sendingId = s.apiId;
        result.totalCost = 0.045 * static_cast<double>(tokens.size());
        EXPECT_TRUE(sending::record_result(d, *id, result, s.scheduled.has_value()));
        unlock();
        return *id;
    }
    void sql(const std::string& text) {
        auto done = doc().conn.exec(text);
        EXPECT_TRUE(done) << text << ": " << (done ? "" : done.error());
        unlock();
    }

    // A "/status" element for a token.
    static api::Json status(const std::string& token, const std::string& state, int code = 10) {
        return {{"Token", token}, {"StatusState", state}, {"StatusCode", code}, {"StatusDesc", "Delivered"},
                {"StatusDescFr", "Remis"}, {"SentOn", "2025-03-04 10:00:05"}, {"StatusUpdatedOn", "2025-03-04 10:01:00"}};
    }
    static api::Json reply(const std::string& token, const std::string& text, const std::string& at) {
        return {{"Token", token}, {"From", "33610001000"}, {"Message", text}, {"ReceivedOn", at}};
    }
    // Stored as the refresh stores them, without the service.
    void store_answers(std::int64_t sending, const api::Json& statuses, const api::Json& replies = api::Json::array()) {
        auto& d = doc();
        EXPECT_TRUE(results::store_statuses(d, sending, statuses, "2025-03-04T10:05:00Z"));
        EXPECT_TRUE(results::store_replies(d, sending, replies));
        unlock();
    }

    fakes::FakeService service;
    std::map<std::string, std::string> phones;
    std::map<std::string, std::int64_t> row_of;
    std::optional<store::DocState::Guard> guard;
};

}  // namespace tolvix::test
