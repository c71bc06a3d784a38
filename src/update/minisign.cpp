/*
 * Reads minisign keys and signatures and checks data or an open file against them with libsodium.
 * The two readers accept a whole file text, plain or in base64, and cut it into fixed-size fields,
 * so the checks work on lengths already established. Both checks compare the key ids, then test
 * the signature over the content, then the one over the trusted comment, and give the comment out
 * only when all of that held. signed_version is meant for that returned comment, since a comment
 * straight from read_signature has not been checked yet.
 */
#include "update/minisign.h"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace tolvix::update {

namespace {

// The static makes sodium_init run once per process, even with several threads. It gives 1 when
// the library was already initialised, so only a negative result is a failure.
void init_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

std::optional<std::string> base64(std::string_view text) {
    text = trim(text);
    // Decoding yields at most 3 bytes for 4 characters, so a buffer as long as the text is large
    // enough; `len` then cuts it to the real size.
    std::string out(text.size(), '\0');
    size_t len = 0;
    const char* end = nullptr;
    // Given an `end` pointer, libsodium stops at the first character it cannot decode and still
    // reports success. Comparing `end` with the text's end is what refuses trailing rubbish.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

// The lines are views into `text`, which must outlive them. Blank lines are kept, because callers
// pick lines by position, while a final newline adds none: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// A file text starts with its untrusted comment; anything else is taken as that text in base64.
std::optional<std::string> file_text(std::string_view text) {
    if (trim(text).starts_with("untrusted comment:")) return std::string(text);
    auto decoded = base64(text);
    // The decoded text is tested again, so a bare key line, which is valid base64 too, gives none
    // here and read_public_key then takes it as the key itself.
    if (decoded && trim(*decoded).starts_with("untrusted comment:")) return decoded;
    return std::nullopt;
}

constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

Result<PublicKey> read_public_key(std::string_view text) {
    // An owned copy, because the lines point into `file`, which ends with the `if`.
    std::string keyLine;
    if (auto file = file_text(text)) {
        auto l = lines(*file);
        if (l.size() < 2) return fail("Invalid public key: the key line is missing");
        keyLine = l[1];
    } else {
        keyLine = trim(text);
    }
    auto raw = base64(keyLine);
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The letters are
    // "Ed" even for a key whose signatures are of the prehashed "ED" form.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return fail("Invalid public key: not a minisign Ed25519 public key");
    PublicKey key;
    std::memcpy(key.keyId.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Result<Signature> read_signature(std::string_view text) {
    auto file = file_text(text);
    if (!file) return fail("Invalid signature: not a minisign signature");
    auto l = lines(*file);
    // The four lines are the untrusted comment, the signature, the trusted comment and the
    // signature over that comment.
    if (l.size() < 4 || !l[2].starts_with(kTrusted)) return fail("Invalid signature: the trusted comment is missing");
    auto raw = base64(l[1]);
    // Here the 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
    if (!raw || raw->size() != 74 || (*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D'))
        return fail("Invalid signature: unknown signature algorithm");
    auto global = base64(l[3]);
    if (!global || global->size() != 64) return fail("Invalid signature: the trusted comment signature is malformed");
    Signature sig;
    sig.prehashed = (*raw)[1] == 'D';
    std::memcpy(sig.keyId.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    // The text after the prefix is kept untrimmed, since its exact bytes are part of what the
    // comment's signature covers.
    sig.trustedComment = std::string(l[2].substr(kTrusted.size()));
    std::memcpy(sig.commentSignature.data(), global->data(), 64);
    return sig;
}

std::array<unsigned char, 64> blake2b(std::string_view data) {
    init_sodium();
    std::array<unsigned char, 64> h{};
    crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    return h;
}

Result<std::array<unsigned char, 64>> blake2b_file(int fd) {
    init_sodium();
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 64);
    std::vector<unsigned char> chunk(1 << 20);
    for (off_t at = 0;;) {
        // pread takes its own offset and leaves the descriptor's position alone, so the same
        // descriptor can be hashed again from the start. A short read just moves `at` by what
        // came, and an interrupted one is repeated at the same place.
        ssize_t n = ::pread(fd, chunk.data(), chunk.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::string("could not read the package: ") + std::strerror(errno));
        if (n == 0) break;
        crypto_generichash_update(&state, chunk.data(), static_cast<unsigned long long>(n));
        at += n;
    }
    std::array<unsigned char, 64> h{};
    crypto_generichash_final(&state, h.data(), h.size());
    return h;
}

namespace {

Result<std::string> check_comment(const PublicKey& key, const Signature& sig) {
    // The comment is bound to this very signature, so it cannot be moved to another file.
    std::string signedComment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    // The signed message is the 64 signature bytes followed by the comment without its "trusted
    // comment: " prefix; any other order or content fails the check.
    signedComment += sig.trustedComment;
    if (crypto_sign_verify_detached(sig.commentSignature.data(), reinterpret_cast<const unsigned char*>(signedComment.data()),
                                    signedComment.size(), key.key.data()) != 0)
        return fail("The signature verification failed: the trusted comment does not match its signature");
    return sig.trustedComment;
}

}  // namespace

Result<std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data) {
    init_sodium();
    if (key.keyId != sig.keyId) return fail("The signature was created with a different key than the one provided");
    // Holds libsodium's return value, so 0 means the signature is valid.
    int ok;
    if (sig.prehashed) {
        auto h = blake2b(data);
        ok = crypto_sign_verify_detached(sig.signature.data(), h.data(), h.size(), key.key.data());
    } else {
        ok = crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                         data.size(), key.key.data());
    }
    if (ok != 0) return fail("The signature verification failed");
    return check_comment(key, sig);
}

Result<VerifiedFile> verify_file(const PublicKey& key, const Signature& sig, int fd) {
    init_sodium();
    if (key.keyId != sig.keyId) return fail("The signature was created with a different key than the one provided");
    // Hashed for the legacy form as well, although its signature does not use the hash, because
    // the result carries it for both forms.
    auto hash = blake2b_file(fd);
    if (!hash) return fail(hash.error());
    int ok;
    if (sig.prehashed) {
        ok = crypto_sign_verify_detached(sig.signature.data(), hash->data(), hash->size(), key.key.data());
    } else {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return fail(std::string("could not read the package: ") + std::strerror(errno));
        const auto size = static_cast<std::size_t>(st.st_size);
        // mmap refuses a length of 0, so an empty file is checked as a null pointer with size 0
        // instead of being reported as unreadable.
        void* bytes = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
        if (bytes == MAP_FAILED) return fail(std::string("could not read the package: ") + std::strerror(errno));
        ok = crypto_sign_verify_detached(sig.signature.data(), static_cast<const unsigned char*>(bytes), size, key.key.data());
        if (bytes) ::munmap(bytes, size);
    }
    if (ok != 0) return fail("The signature verification failed");
    auto comment = check_comment(key, sig);
    if (!comment) return fail(comment.error());
    return VerifiedFile{std::move(*comment), *hash};
}

std::optional<std::string> signed_version(std::string_view comment) {
    size_t i = 0;
    while (i < comment.size()) {
        size_t end = comment.find_first_of(" \t", i);
        std::string_view field = comment.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        // The first field with a value wins; a bare "version:" and the empty fields between
        // repeated separators are passed over. For "timestamp:1\tversion:1.2.0" the tab is at 11,
        // the next field starts at 12, and cutting its 8-character prefix leaves "1.2.0".
        if (field.starts_with("version:") && field.size() > 8) return std::string(field.substr(8));
        if (end == std::string_view::npos) break;
        i = end + 1;
    }
    return std::nullopt;
}

}  // namespace tolvix::update
