// Decoding of imported file bytes into UTF-8 text, by an encoding label or by detection.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tolvix::import {

struct Decoded {
    std::string text;
    std::string encoding;  // canonical name, itself a valid label
};

// The canonical name of a label (ASCII case and surrounding white space ignored), or none.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The bytes in a known encoding: a canonical name, or a converter name of ICU ("ibm-850"); no byte-order mark
// is looked for.
std::string decode_bytes(std::string_view bytes, std::string_view encoding);

// A byte-order mark decides over the label; without either the encoding is detected.
// Fails only on an unknown label: "Encodage inconnu : {label}".
Result<Decoded> decode_text(std::string_view bytes, std::optional<std::string_view> label);

}  // namespace tolvix::import
