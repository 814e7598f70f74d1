/*
 * Loads or creates the server's TLS identity in a folder: a self-signed ECDSA P-256 key and
 * certificate, plus a file publishing the certificate's SHA-256 fingerprint. loadOrCreate reads
 * both files without following links and keeps them only when the key belongs to the effective
 * user and matches the certificate. Otherwise makePair builds a fresh pair, and the key is written
 * atomically before the certificate. The fingerprint comes from fingerprintOf and is rewritten
 * only when its text or mode differs. Every OpenSSL object sits in a unique_ptr alias, so each
 * early return frees it.
 */
#include "lumivane/daemon/http/TlsIdentity.h"

#include "lumivane/support/AtomicFile.h"
#include "lumivane/support/Directories.h"
#include "lumivane/support/UniqueFd.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivane::daemon::http {

namespace {

// Turns an OpenSSL free function into a unique_ptr deleter, so every key, certificate, BIO and
// number below is released on each failure path of the long && chains.
template <auto Free> struct Deleter {
    template <typename T> void operator()(T* pointer) const { Free(pointer); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using BigNumber = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

constexpr const char* commonName = "Lumivane Server";
// Ten years of 365 days: 10 × 365 × 86400 = 315,360,000 seconds, passed to X509_gmtime_adj as an
// offset from now.
constexpr long validitySeconds = 10L * 365 * 24 * 60 * 60;

// BIO_get_mem_data yields a pointer into the BIO's own storage, so the bytes are copied out before
// the BIO is freed; a length of zero or less gives an empty string.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// BIO_new_mem_buf reads the string in place without copying, so `text` must outlive the returned
// Bio.
Bio memoryOf(const std::string& text) {
    return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

struct FileRead {
    // The open descriptor lets a later fchmod act on exactly the file that was checked, even if
    // the path is swapped meanwhile.
    support::UniqueFd fd; // what was read, for a repair that no link or replacement can redirect
    std::string bytes;
    uid_t owner = 0;
    // Only the permission bits; the file-type bits are masked off when the struct is filled.
    mode_t mode = 0;
};

// A regular file read without following a link; nothing when it is missing or unreadable.
std::optional<FileRead> readFile(const std::filesystem::path& file) {
    // With O_NOFOLLOW a link in the final component makes open fail, so a planted link counts as a
    // missing file and leads to a fresh pair.
    support::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    // Owner and mode come from fstat on the same descriptor that is read; directories, devices and
    // anything over 1 MiB are refused, which bounds the memory a file can take.
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > 1024 * 1024) {
        return std::nullopt;
    }
    FileRead read{.fd = std::move(fd), .bytes = {}, .owner = status.st_uid, .mode = status.st_mode & 07777};
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t count = ::read(read.fd.get(), chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // Any read error other than EINTR discards the whole file rather than returning a partial
        // one.
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        read.bytes.append(chunk.data(), static_cast<std::size_t>(count));
    }
    return read;
}

// Both issuer and subject in the context are the certificate itself, as it is self-signed; the
// "hash" subject key identifier reads the key from the subject. The extension is freed here either
// way, since X509_add_ext stores its own copy.
bool addExtension(X509* certificate, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    const Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// Names a client on the LAN may reach the machine by; only host names made of the
// characters DNS allows are added.
std::string subjectAlternativeNames() {
    // Example: host "kitchen" appends ",DNS:kitchen,DNS:kitchen.local"; host "box.lan" appends
    // only ",DNS:box.lan".
    std::string names = "DNS:localhost,IP:127.0.0.1,IP:::1";
    std::array<char, 256> host{};
    // Passing one less than the buffer keeps a final zero from the zero-filled array even if a
    // long name comes back truncated without a terminator.
    if (::gethostname(host.data(), host.size() - 1) == 0 && host[0] != '\0') {
        const std::string name(host.data());
        const bool plain =
            name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
            std::string::npos;
        // The allowed characters exclude commas and colons, so a host name can never add extra
        // entries to this comma-separated list.
        if (plain && name.front() != '.' && name.back() != '.') {
            names += ",DNS:" + name;
            if (name.find('.') == std::string::npos) {
                names += ",DNS:" + name + ".local";
            }
        }
    }
    return names;
}

struct Pair {
    std::string keyPem;
    std::string certificatePem;
};

std::expected<Pair, std::string> makePair() {
    const Key key(EVP_EC_gen("P-256"));
    const Certificate certificate(X509_new());
    const BigNumber serial(BN_new());
    if (!key || !certificate || !serial) {
        return std::unexpected("cannot make an ECDSA P-256 key");
    }
    // Version value 2 means X.509 v3, which extensions require.
    bool made = X509_set_version(certificate.get(), 2) == 1 &&
                // A positive 127-bit random serial number.
                BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
                BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) != nullptr &&
                // An hour back, for clients whose clocks lag.
                X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr &&
                X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validitySeconds) != nullptr &&
                X509_set_pubkey(certificate.get(), key.get()) == 1;
    // The subject name belongs to the certificate; reusing it as the issuer name makes the
    // certificate self-issued.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    made = made &&
           X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0) == 1 &&
           X509_set_issuer_name(certificate.get(), name) == 1 &&
           addExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE") &&
           addExtension(certificate.get(), NID_key_usage, "critical,digitalSignature") &&
           addExtension(certificate.get(), NID_ext_key_usage, "serverAuth") &&
           addExtension(certificate.get(), NID_subject_key_identifier, "hash") &&
           addExtension(certificate.get(), NID_subject_alt_name, subjectAlternativeNames()) &&
           X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0;
    if (!made) {
        return std::unexpected("cannot make a self-signed certificate");
    }
    const Bio keyText(BIO_new(BIO_s_mem()));
    const Bio certificateText(BIO_new(BIO_s_mem()));
    if (!keyText || !certificateText ||
        PEM_write_bio_PrivateKey(keyText.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_X509(certificateText.get(), certificate.get()) != 1) {
        return std::unexpected("cannot encode the key and certificate");
    }
    return Pair{bioText(keyText.get()), bioText(certificateText.get())};
}

// Whether the key and the certificate read back and belong together.
bool isUsablePair(const std::string& keyPem, const std::string& certificatePem) {
    const Bio keyBio = memoryOf(keyPem);
    const Bio certificateBio = memoryOf(certificatePem);
    if (!keyBio || !certificateBio) {
        return false;
    }
    const Key key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    const Certificate certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
    // True only when the certificate's public key matches the private key; a missing or unparsable
    // file on either side gives false.
    return key && certificate && X509_check_private_key(certificate.get(), key.get()) == 1;
}

std::string errorText(const std::string& what, const std::filesystem::path& file,
                      const std::error_code& error) {
    // For example "cannot write /path/key.pem: Permission denied".
    return what + " " + file.string() + ": " + error.message();
}

} // namespace

// Returns an empty string when the PEM does not parse. A SHA-256 digest is 32 bytes, giving 32
// uppercase hex pairs joined by 31 colons (95 characters); a byte 0x3A becomes "3A".
std::string TlsIdentity::fingerprintOf(const std::string& certificatePem) {
    const Bio bio = memoryOf(certificatePem);
    const Certificate certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (!certificate || X509_digest(certificate.get(), EVP_sha256(), digest.data(), &length) != 1) {
        return {};
    }
    constexpr std::string_view hexDigits = "0123456789ABCDEF";
    std::string text;
    for (unsigned int index = 0; index < length; ++index) {
        if (index > 0) {
            text += ':';
        }
        text += hexDigits[digest[index] >> 4];
        text += hexDigits[digest[index] & 0x0f];
    }
    return text;
}

std::expected<TlsIdentity, std::string> TlsIdentity::loadOrCreate(const std::filesystem::path& folder) {
    if (const auto created = support::createDirectories(folder); !created) {
        return std::unexpected(errorText("cannot create", folder, created.error()));
    }
    const auto keyFile = folder / keyFileName;
    const auto certificateFile = folder / certificateFileName;

    TlsIdentity identity;
    // Both files are read before deciding: if either is missing, unreadable, foreign or
    // mismatched, both are replaced.
    const auto key = readFile(keyFile);
    const auto certificate = readFile(certificateFile);
    // A key someone else owns may have been put there by them: it is not ours to serve with.
    if (key && certificate && key->owner == ::geteuid() && isUsablePair(key->bytes, certificate->bytes)) {
        // When group or other bits are set, the mode is narrowed through the descriptor that was
        // read, and the mode found is kept in exposedKeyMode_.
        if ((key->mode & 077) != 0) {
            if (::fchmod(key->fd.get(), 0600) != 0) {
                return std::unexpected(
                    errorText("cannot narrow the mode of", keyFile, {errno, std::system_category()}));
            }
            identity.exposedKeyMode_ = key->mode;
        }
        identity.privateKeyPem_ = key->bytes;
        identity.certificatePem_ = certificate->bytes;
    } else {
        auto pair = makePair();
        if (!pair) {
            return std::unexpected(pair.error());
        }
        // The key first: a certificate is never on disk without its key.
        if (const auto written = support::writeFileAtomically(keyFile, pair->keyPem, 0600); !written) {
            return std::unexpected(errorText("cannot write", keyFile, written.error()));
        }
        if (const auto written = support::writeFileAtomically(certificateFile, pair->certificatePem, 0644);
            !written) {
            return std::unexpected(errorText("cannot write", certificateFile, written.error()));
        }
        identity.privateKeyPem_ = std::move(pair->keyPem);
        identity.certificatePem_ = std::move(pair->certificatePem);
        // created_ is set only on this path, where a new pair was generated and written.
        identity.created_ = true;
    }
    // Computed from the certificate actually held, whether it was loaded or just made.
    identity.fingerprint_ = fingerprintOf(identity.certificatePem_);

    const auto fingerprintFile = folder / fingerprintFileName;
    const std::string fingerprintText = identity.fingerprint_ + "\n";
    const auto published = readFile(fingerprintFile);
    // Rewritten when missing, different or not mode 0644, so a new certificate or an altered mode
    // is corrected on each call; a matching file is left untouched.
    if (!published || published->bytes != fingerprintText || published->mode != 0644) {
        if (const auto written = support::writeFileAtomically(fingerprintFile, fingerprintText, 0644);
            !written) {
            return std::unexpected(errorText("cannot write", fingerprintFile, written.error()));
        }
    }
    return identity;
}

} // namespace lumivane::daemon::http
