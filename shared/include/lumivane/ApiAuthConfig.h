#pragma once

// The API password record kept in api-auth.json, how a record is built from a password and
// written, and ApiAuthConfigStore, the thread-safe holder that loads the file and checks
// presented passwords against it.

#include "lumivane/ApiModels.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace lumivane {

struct ApiAuthConfig {
    bool passwordEnabled = false;
    std::string passwordHash; // Base64 of the 32-byte key; empty when protection is off
    std::string passwordSalt; // Base64 of the 16-byte salt; empty when protection is off

    // Protection needs the user's request and a complete hash and salt. Every decision about
    // whether the API is protected uses this, never passwordEnabled alone.
    bool isProtectionActive() const {
        return passwordEnabled && !passwordHash.empty() && !passwordSalt.empty();
    }

    // Used whenever no valid file is available: protection off, no hash, no salt.
    static ApiAuthConfig defaultConfig() { return {}; }

    bool operator==(const ApiAuthConfig&) const = default;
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
// atomically, so that a reader sees the old or the new file whole, never a part.
std::expected<void, ApiAuthWriteError> write(const ApiAuthConfig& config, const std::filesystem::path& to);

} // namespace ApiAuthConfigWriter

// Holds the current record for the daemon's password checks. Any thread may call anything at
// any time; the lock guards only `config` and is never held while files are read or written,
// while a password is hashed or checked, or while `log` runs, so `log` may be called from
// any thread and must be safe for that.
class ApiAuthConfigStore {
public:
    using LogCallback = std::function<void(const std::string&)>;

    // Starts with the default record and reads nothing until load(). Without `fileLocation`
    // the file is Paths::apiAuthFile(), computed afresh at each load and save, so
    // LVS_CONFIG_DIR is honoured as it stands at that moment.
    explicit ApiAuthConfigStore(LogCallback logCallback,
                                std::optional<std::filesystem::path> fileLocation = std::nullopt);

    ApiAuthConfigStore(const ApiAuthConfigStore&) = delete;
    ApiAuthConfigStore& operator=(const ApiAuthConfigStore&) = delete;

    // Replaces the record with what the file says now; a missing file, one whose contents are
    // not a record, or a folder in its place gives the default record (protection off). A file
    // that exists but cannot be read this time (EMFILE, EIO, EACCES...) leaves the record last
    // loaded in place. Never fails outward; says what happened through log.
    void load();

    ApiAuthConfig currentConfig() const;
    bool isProtectionActive() const;

    // Without active protection every password, the empty one included, is accepted.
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
    mutable std::mutex lock;
    ApiAuthConfig config; // guarded by lock
};

} // namespace lumivane
