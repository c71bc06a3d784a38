// The rules of the campaign's one message: its default, the two sender rules (the message's sender and a sender
// declared on the account), the STOP mention of commercial messages under a custom sender, and the opt-out links
// that do not count as the message's own.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/message.h"

namespace tolvix::sending {

// Build settings: the short number a French recipient answers STOP to, and the opt-out host for the others.
std::string_view stop_short_number();
std::string_view stop_link_host();

// No sender, empty text, "auto", "commercial", no reply, vocalization on.
Message default_message();

// Nothing for an acceptable sender of the message (a blank one means no custom sender), else the user's message.
std::optional<std::string> check_sender(std::string_view sender);
// The rule for a sender added to the service account: letters and digits only, 3 to 11, at least one letter.
Result<void> check_sender_name(std::string_view name);

// The text as it will be counted: with the STOP mention the message calls for (French form when the sample
// number starts with 33), in its GSM form when the message's encoding is "gsm".
std::string append_stop(const Message& message, std::string_view text, std::string_view sample);

// The first link, in text order, that is not an opt-out link.
std::optional<std::string> strip_stop_links(const std::vector<std::string>& links);

}  // namespace tolvix::sending
