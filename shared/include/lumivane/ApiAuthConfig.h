#pragma once

// The API password record kept in api-auth.json, how a record is built from a password and
// written, what a file that is there but unusable means (ApiAuthDamage, ApiAuthStatus), and
// ApiAuthConfigStore, the thread-safe holder that loads the file and checks presented
// passwords against it.

#include "lumivane/ApiModels.h"
#include "lumivane/support/FileIdentity.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>
#include <variant>

namespace lumivane {

struct ApiAuthConfig {
    bool passwordEnabled = false;
    std::string passwordHash; // Base64 of the 32-byte key; empty when protection is off
    std::string passwordSalt; // Base64 of the 16-byte salt; empty when protection is off

    // Whether the record asks for protection. A record that asks for it without a usable hash
    // and salt is no usable record at all (see ApiAuthDamage): it keeps protection on with the
    // key unknown, so the request alone decides and an incomplete key never switches it off.
    bool isProtectionActive() const { return passwordEnabled; }

    // What no file at all means: protection off, no hash, no salt. Also the one usable
    // record with protection off.
    static ApiAuthConfig defaultConfig() { return {}; }

    bool operator==(const ApiAuthConfig&) const = default;
};

// Why an api-auth.json that is there gives no usable record. Each is logged in fixed words:
// the file's bytes hold the key and never reach a log.
enum class ApiAuthDamage {
    notARegularFile,      // a folder, a link, a pipe or a device in the file's place
    unreadable,           // opening or reading failed this time, or it kept changing meanwhile
    cannotSecure,         // open to others, and its owner or mode could not be repaired
    notJSON,              // not exactly one JSON document: empty, cut short, a NUL, a second value
    notARecord,           // not an object with the three members of their types
    incompleteKey,        // protection on without the Base64 of a 32-byte hash and a 16-byte salt
    keyWithoutProtection, // protection off, yet a hash or a salt
};

// The fixed words of a damage, for the log.
std::string_view describe(ApiAuthDamage damage);

// What a decoded record lacks to be usable: protection on needs the Base64 of a 32-byte hash
// and of a 16-byte salt, protection off needs both empty.
std::optional<ApiAuthDamage> damageOf(const ApiAuthConfig& record);

// What api-auth.json was found to be.
enum class ApiAuthFileState {
    absent,  // no file: no password was ever set; protection off
    valid,   // a usable record; protection on or off as it says
    damaged, // there, but unreadable or no usable record: protected, key unknown
};

// What the store knows of api-auth.json since its last load or save.
struct ApiAuthStatus {
    ApiAuthFileState state = ApiAuthFileState::absent;
    ApiAuthConfig config;                // the file's record when valid, else the default record
    std::optional<ApiAuthDamage> damage; // why, when damaged
    // The identity of the file as it was read, when the whole file was read in that one state
    // (or there was none). Nothing after a save, and when the link or the error the load met
    // may have changed with no change of the file's identity.
    std::optional<support::FileIdentity> readFrom;

    // A damaged file keeps protection on: "protected, key unknown", never "open".
    bool isProtectionActive() const {
        return state == ApiAuthFileState::damaged || config.isProtectionActive();
    }
    // Protection on with a key that requests can be checked against.
    bool isKeyKnown() const { return state == ApiAuthFileState::valid && config.isProtectionActive(); }
};

// All three members are required on reading; unknown members are ignored.
nlohmann::json toJSON(const ApiAuthConfig& value);
void fromJSON(const nlohmann::json& json, ApiAuthConfig& value);

enum class ApiAuthSaveError {
    passwordTooShort, // protection requested with fewer than PasswordHasher::minimumLength characters
    hashingFailed,    // the password hasher failed; its error is dropped
    writeFailed,      // the final atomic write of the file failed; its error is dropped
};

// Why writing or saving a record failed: one of the cases above, or the error of creating the
// file's folder (std::error_code) or of encoding the record (JSONError), passed on unchanged.
struct ApiAuthWriteError {
    std::variant<ApiAuthSaveError, std::error_code, JSONError> reason;

    // The case above, when the failure is one of them.
    std::optional<ApiAuthSaveError> saveError() const;
    // In words, for a log line.
    std::string description() const;

    bool operator==(const ApiAuthWriteError&) const = default;
};

namespace ApiAuthConfigWriter {

// With protection off, the default record whatever the password. With protection on, the
// password must have at least PasswordHasher::minimumLength grapheme clusters (user-perceived
// characters, as Unicode segments them) and is hashed with a new random salt.
std::expected<ApiAuthConfig, ApiAuthSaveError> makeConfig(bool passwordEnabled, std::string_view password);

// Creates the file's folder chain, encodes the record with APIJSON and replaces the file
// atomically with mode 0600, so that a reader sees the old or the new file whole, never a
// part, and no other user reads it.
std::expected<void, ApiAuthWriteError> write(const ApiAuthConfig& config, const std::filesystem::path& to);

} // namespace ApiAuthConfigWriter

// The group of the daemon's network part on this host, which may read api-auth.json: nullopt
// where the layout has none or the system does not know it (yet).
std::optional<gid_t> daemonNetworkGroupId();

// Holds the current record for the daemon's password checks. Any thread may call anything at
// any time; the lock guards only `config` and is never held while files are read or written,
// while a password is hashed or checked, or while `log` runs, so `log` may be called from
// any thread and must be safe for that.
class ApiAuthConfigStore {
public:
    using LogCallback = std::function<void(const std::string&)>;

    // Starts with no file known (protection off) and reads nothing until load(). Without
    // `fileLocation` the file is Paths::apiAuthFile(), computed afresh at each load and save,
    // so LVS_CONFIG_DIR is honoured as it stands at that moment. `expectedOwner` is the user
    // the file must belong to, root's in the daemon; without it, this process's effective
    // user (root when the daemon runs as root); root's own file is always trusted.
    // `readingGroup` may read the file too: by default the group of the daemon's network part
    // where the host has one (see daemonNetworkGroupId()).
    explicit ApiAuthConfigStore(LogCallback logCallback,
                                std::optional<std::filesystem::path> fileLocation = std::nullopt,
                                std::optional<uid_t> expectedOwner = std::nullopt,
                                std::optional<gid_t> readingGroup = daemonNetworkGroupId());

    ApiAuthConfigStore(const ApiAuthConfigStore&) = delete;
    ApiAuthConfigStore& operator=(const ApiAuthConfigStore&) = delete;

    // Replaces the status with what the file says now (ApiAuthFileReader reads it). Only a
    // missing file gives protection off without a record; a file that is there but cannot be
    // read or used is damaged: protected, key unknown. Never fails outward; says what
    // happened through log, never with the file's contents. A read error met again by the
    // next load is not logged again.
    void load();

    ApiAuthStatus currentStatus() const;
    // The record when the file was usable, else the default record.
    ApiAuthConfig currentConfig() const;
    bool isProtectionActive() const;

    // Without active protection every password, the empty one included, is accepted; with a
    // damaged file none is.
    bool verify(std::string_view password) const;

    // Builds the record as ApiAuthConfigWriter::makeConfig does and writes it as
    // ApiAuthConfigWriter::write does, to `to` or else to the store's file. Only when both
    // succeed is the record taken over and the save logged; a failure changes nothing.
    std::expected<void, ApiAuthWriteError> save(bool passwordEnabled, std::string_view password,
                                                std::optional<std::filesystem::path> to = std::nullopt);

private:
    std::filesystem::path file() const;
    void report(const std::string& message) const;

    const LogCallback log;
    const std::optional<std::filesystem::path> fileLocation_;
    const std::optional<uid_t> expectedOwner_;
    const std::optional<gid_t> readingGroup_;
    mutable std::mutex lock;
    ApiAuthStatus status_;            // guarded by lock
    std::string lastReadErrorLogged_; // guarded by lock
};

} // namespace lumivane
