// Minisign signatures of update packages: the public key, the legacy "Ed" and prehashed "ED" forms, the key
// id, and the trusted comment with the version it was signed for. Error texts are the updater's own, in English.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tolvix::update {

struct PublicKey {
    std::array<unsigned char, 8> keyId{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the file, "Ed" the file itself
    std::array<unsigned char, 8> keyId{};
    std::array<unsigned char, 64> signature{};
    std::string trustedComment;
    std::array<unsigned char, 64> commentSignature{};
};

// The text of a key file, that text in base64 (as the configuration holds it), or the key line alone.
Result<PublicKey> read_public_key(std::string_view text);
// The text of a ".minisig" file or that text in base64 (as a manifest holds it).
Result<Signature> read_signature(std::string_view text);

// Checks the file's signature, then the trusted comment's; gives the trusted comment.
Result<std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data);

// The same over an open file, never read whole into memory: the prehashed form hashes it in chunks, the legacy
// form (which signs the bytes themselves) maps it. Gives the trusted comment and the file's BLAKE2b-512.
struct VerifiedFile {
    std::string trustedComment;
    std::array<unsigned char, 64> hash{};
};
Result<VerifiedFile> verify_file(const PublicKey& key, const Signature& sig, int fd);

// The "version:" field of a trusted comment (fields are separated by tabs or spaces); none without one.
std::optional<std::string> signed_version(std::string_view trustedComment);

// BLAKE2b-512 of the bytes, the hash the prehashed form signs.
std::array<unsigned char, 64> blake2b(std::string_view data);
// The same over an open file from its start, in chunks; the system's words when it cannot be read.
Result<std::array<unsigned char, 64>> blake2b_file(int fd);

}  // namespace tolvix::update
