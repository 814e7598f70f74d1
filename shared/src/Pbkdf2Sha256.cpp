#include "Pbkdf2Sha256.h"

// SHA256_Transform, the bare compression function, is marked deprecated in OpenSSL 3 in
// favour of the EVP interfaces. Those interfaces are exactly the cost this file avoids: the
// generic PBKDF2 re-enters the HMAC and digest machinery on every round, while a round needs
// only two compressions from the key's two pad states, which are computed once.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace lumivane {

namespace {

constexpr std::size_t blockLength = SHA256_CBLOCK;         // 64
constexpr std::size_t digestLength = SHA256_DIGEST_LENGTH; // 32
constexpr std::size_t digestWords = digestLength / 4;

using Block = std::array<std::uint8_t, blockLength>;
using ChainValue = std::array<SHA_LONG, digestWords>;

std::uint32_t bigEndian(std::uint32_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        return std::byteswap(value);
    } else {
        return value;
    }
}

// Writes the eight state words as the 32-byte digest. The words are converted first and
// copied as a whole: the compression then reads the block in 16-byte loads, and byte-wise
// stores in front of such loads stall the processor on every round (about a quarter of the
// round's time).
void storeDigest(const SHA_LONG* words, std::uint8_t* out) {
    std::array<std::uint32_t, digestWords> bigEndianWords{};
    for (std::size_t i = 0; i < digestWords; ++i) {
        bigEndianWords[i] = bigEndian(words[i]);
    }
    std::memcpy(out, bigEndianWords.data(), digestLength);
}

std::array<std::uint8_t, 4> bigEndianBytes(std::uint32_t value) {
    std::array<std::uint8_t, 4> bytes{};
    const std::uint32_t ordered = bigEndian(value);
    std::memcpy(bytes.data(), &ordered, bytes.size());
    return bytes;
}

// A message block that holds one 32-byte digest after a 64-byte pad block, already padded
// as SHA-256 wants it: the 0x80 marker, zeros, then the message length in bits (96 bytes).
Block paddedDigestBlock() {
    Block block{};
    block[digestLength] = 0x80;
    constexpr std::uint64_t messageBits = (blockLength + digestLength) * 8;
    for (std::size_t i = 0; i < 8; ++i) {
        block[blockLength - 1 - i] = static_cast<std::uint8_t>(messageBits >> (8 * i));
    }
    return block;
}

// HMAC-SHA256 keyed once: the states after compressing the inner and the outer pad block.
class HmacSha256Key {
public:
    explicit HmacSha256Key(std::span<const std::uint8_t> key) {
        Block keyBlock{};
        if (key.size() > blockLength) {
            SHA256(key.data(), key.size(), keyBlock.data());
        } else {
            std::copy(key.begin(), key.end(), keyBlock.begin());
        }
        Block pad{};
        for (std::size_t i = 0; i < blockLength; ++i) {
            pad[i] = static_cast<std::uint8_t>(keyBlock[i] ^ 0x36);
        }
        SHA256_Init(&inner_);
        SHA256_Update(&inner_, pad.data(), pad.size());
        for (std::size_t i = 0; i < blockLength; ++i) {
            pad[i] = static_cast<std::uint8_t>(keyBlock[i] ^ 0x5c);
        }
        SHA256_Init(&outer_);
        SHA256_Update(&outer_, pad.data(), pad.size());
        OPENSSL_cleanse(keyBlock.data(), keyBlock.size());
        OPENSSL_cleanse(pad.data(), pad.size());
    }
    ~HmacSha256Key() {
        OPENSSL_cleanse(&inner_, sizeof inner_);
        OPENSSL_cleanse(&outer_, sizeof outer_);
    }
    HmacSha256Key(const HmacSha256Key&) = delete;
    HmacSha256Key& operator=(const HmacSha256Key&) = delete;

    // HMAC of an arbitrary message given in two parts, through the ordinary streaming calls.
    void mac(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
             std::uint8_t* out) const {
        SHA256_CTX context = inner_;
        SHA256_Update(&context, first.data(), first.size());
        SHA256_Update(&context, second.data(), second.size());
        std::array<std::uint8_t, digestLength> innerDigest{};
        SHA256_Final(innerDigest.data(), &context);
        context = outer_;
        SHA256_Update(&context, innerDigest.data(), innerDigest.size());
        SHA256_Final(out, &context);
        OPENSSL_cleanse(&context, sizeof context);
        OPENSSL_cleanse(innerDigest.data(), innerDigest.size());
    }

    // HMAC of the 32-byte message in the first bytes of `block`, which paddedDigestBlock()
    // prepared: two compressions. The result is left in `work.h` as state words and written
    // back over the message, ready for the next round.
    void macDigestInPlace(Block& block, Block& scratch, SHA256_CTX& work) const {
        std::memcpy(work.h, inner_.h, sizeof work.h);
        SHA256_Transform(&work, block.data());
        storeDigest(work.h, scratch.data());
        std::memcpy(work.h, outer_.h, sizeof work.h);
        SHA256_Transform(&work, scratch.data());
        storeDigest(work.h, block.data());
    }

private:
    SHA256_CTX inner_{};
    SHA256_CTX outer_{};
};

} // namespace

bool pbkdf2HmacSha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      std::uint32_t iterations, std::span<std::uint8_t> output) {
    if (iterations == 0 || output.empty()) {
        return false;
    }
    const HmacSha256Key key(password);
    Block message = paddedDigestBlock();
    Block scratch = paddedDigestBlock();
    SHA256_CTX work{};
    // The running exclusive-or of the rounds, kept as state words so that each round adds
    // its result straight from the compression's state instead of re-reading the bytes.
    ChainValue sum{};

    std::uint32_t blockIndex = 1;
    for (std::size_t offset = 0; offset < output.size(); offset += digestLength, ++blockIndex) {
        key.mac(salt, bigEndianBytes(blockIndex), message.data());
        for (std::size_t i = 0; i < digestWords; ++i) {
            std::uint32_t word = 0;
            std::memcpy(&word, message.data() + 4 * i, sizeof word);
            sum[i] = bigEndian(word);
        }
        for (std::uint32_t round = 1; round < iterations; ++round) {
            key.macDigestInPlace(message, scratch, work);
            for (std::size_t i = 0; i < digestWords; ++i) {
                sum[i] ^= work.h[i];
            }
        }
        std::array<std::uint8_t, digestLength> digest{};
        storeDigest(sum.data(), digest.data());
        const std::size_t take = std::min(digestLength, output.size() - offset);
        std::copy_n(digest.begin(), take, output.begin() + static_cast<std::ptrdiff_t>(offset));
        OPENSSL_cleanse(digest.data(), digest.size());
    }

    OPENSSL_cleanse(message.data(), message.size());
    OPENSSL_cleanse(scratch.data(), scratch.size());
    OPENSSL_cleanse(&work, sizeof work);
    OPENSSL_cleanse(sum.data(), sum.size() * sizeof(SHA_LONG));
    return true;
}

} // namespace lumivane
