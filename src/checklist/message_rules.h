// The check list's points about the message: text, length, encoding, merge fields, functions, links, sender,
// STOP mention and strategy.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "checklist/context.h"
#include "checklist/service.h"
#include "records/results.h"

namespace tolvix::checklist {

// Whether the link's host is one of a public shortener's.
bool is_shortener(std::string_view link);

// Whether a sender entry of GET /senders (a name, or an object with "Name" or else "Sender") names the sender,
// ASCII letters compared without regard to case.
bool sender_field(const nlohmann::json& entry, std::string_view sender);
// "ok", "pending" or "blocked" by the first of the arrays OK, PENDING, BLOCKED that names the sender; none when
// none does or the answer has another shape.
std::optional<std::string> sender_status(const nlohmann::json& senders, std::string_view sender);

void add_message_items(std::vector<CheckItem>& out, const CheckContext& ctx, const ServiceChecks& checks);

}  // namespace tolvix::checklist
