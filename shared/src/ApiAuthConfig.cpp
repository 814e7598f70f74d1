/*
 * Holds the API password setting: it turns a chosen password into a salted hash record, writes
 * that record as an owner-only JSON file, and loads it back through ApiAuthFileReader as a status
 * that password checks then read. ApiAuthConfigStore keeps the status behind one lock. load()
 * replaces it from disk and save() replaces it after a successful write, so verify() and the
 * getters always work on a whole snapshot. damageOf() holds the rules a record must meet, and the
 * messages below turn each outcome into a line for the optional log callback.
 */
#include "lumivane/ApiAuthConfig.h"

#include "lumivane/ApiAuthFileReader.h"
#include "lumivane/Constants.h"
#include "lumivane/PasswordHasher.h"
#include "lumivane/support/AtomicFile.h"
#include "lumivane/support/Base64.h"
#include "lumivane/support/Directories.h"
#include "lumivane/support/SystemAccounts.h"

#include <array>
#include <cstdio>
#include <memory>
#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <unistd.h>

namespace lumivane {

namespace {

// The load and save messages; the damaged one is assembled as damagedMessage, the description of
// the damage, an optional reader error, then damagedConsequence.
constexpr std::string_view notFoundMessage = "api-auth.json not found; API password protection disabled";
constexpr std::string_view damagedMessage = "api-auth.json is damaged (";
constexpr std::string_view damagedConsequence =
    "); API password protection stays on and every control request is refused until a new password is set";
constexpr std::string_view loadedEnabledMessage = "api-auth.json loaded; API password protection enabled";
constexpr std::string_view loadedDisabledMessage = "api-auth.json loaded; API password protection disabled";
constexpr std::string_view savedEnabledMessage = "api-auth.json saved; API password protection enabled";
constexpr std::string_view savedDisabledMessage = "api-auth.json saved; API password protection disabled";

// Deleters so that the ICU iterator and text are closed on every early return of
// graphemeClustersUpTo.
struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

// The number of grapheme clusters in `utf8`, counted up to `enough` (more are not needed),
// with ICU's character break rules so that an emoji sequence, a flag or a letter with
// combining marks is one character, as the user sees it. Nothing when ICU cannot be used.
std::optional<std::size_t> graphemeClustersUpTo(std::string_view utf8, std::size_t enough) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UText, UTextCloser> text(
        utext_openUTF8(nullptr, utf8.data(), static_cast<std::int64_t>(utf8.size()), &status));
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // The root locale: the rules for user-perceived characters do not depend on a language.
    const std::unique_ptr<UBreakIterator, BreakIteratorCloser> breaks(
        ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    ubrk_setUText(breaks.get(), text.get(), &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // An empty string yields 0, because the first ubrk_next already reports UBRK_DONE.
    std::size_t count = 0;
    // The iterator must stand at the start before ubrk_next counts boundaries; each boundary after
    // it closes one cluster.
    ubrk_first(breaks.get());
    // Counting stops at `enough`, so a very long password costs no more than the minimum. With
    // enough = 4, a ten-character text returns 4.
    while (count < enough && ubrk_next(breaks.get()) != UBRK_DONE) {
        ++count;
    }
    return count;
}

// Says what was wrong with the file's owner or mode and what was done: the hash may have
// been read by someone else, and only a new password makes it useless to them.
std::string exposureMessage(const ApiAuthExposure& exposure, uid_t expectedOwner, bool repaired) {
    // Formats a mode as four octal digits, so mode 0644 prints as "0644" and 0600 as "0600".
    const auto octal = [](mode_t value) {
        std::array<char, 8> text{};
        std::snprintf(text.data(), text.size(), "%04o", static_cast<unsigned>(value));
        return std::string(text.data());
    };
    // Root's file stays root's; any other owner but the expected one was replaced.
    const bool ownerKept = exposure.owner == 0 || exposure.owner == expectedOwner;
    std::string message = "api-auth.json was open to other users (owner " + std::to_string(exposure.owner) +
                          ", mode " + octal(exposure.mode) + ")";
    // Example: expected owner 1000, file owned by 1005 with mode 0644, repaired to 0600, gives
    // "made owner 1000, mode 0600".
    message += repaired ? "; made owner " + std::to_string(ownerKept ? exposure.owner : expectedOwner) +
                              ", mode " + octal(exposure.repairedMode)
                        : "; its owner and mode could not be repaired";
    return message + ". The password hash may have leaked: set a new API password";
}

} // namespace

// The keys written here are the ones fromJSON requires, so a saved record reads back as the same
// record.
nlohmann::json toJSON(const ApiAuthConfig& value) {
    return {
        {"passwordEnabled", value.passwordEnabled},
        {"passwordHash", value.passwordHash},
        {"passwordSalt", value.passwordSalt},
    };
}

void fromJSON(const nlohmann::json& json, ApiAuthConfig& value) {
    const JSONObjectReader reader(json, "ApiAuthConfig");
    // The record is assigned only after all three reads return. If any read throws, `value` keeps
    // its old contents.
    value = ApiAuthConfig{
        reader.requiredBool("passwordEnabled"),
        reader.requiredString("passwordHash"),
        reader.requiredString("passwordSalt"),
    };
}

std::string_view describe(ApiAuthDamage damage) {
    switch (damage) {
    case ApiAuthDamage::notARegularFile:
        return "not a regular file";
    case ApiAuthDamage::unreadable:
        return "it cannot be read";
    case ApiAuthDamage::cannotSecure:
        return "open to other users and not repairable";
    case ApiAuthDamage::notJSON:
        return "not one complete JSON document";
    case ApiAuthDamage::notARecord:
        return "not a record of passwordEnabled, passwordHash and passwordSalt";
    case ApiAuthDamage::incompleteKey:
        return "protection on without a usable hash and salt";
    case ApiAuthDamage::keyWithoutProtection:
        return "protection off with a hash or salt";
    }
    // Reached only for a value outside the listed enumerators.
    return "damaged";
}

// Returns nothing for a usable record. Off must carry neither a hash nor a salt. On needs both
// fields to be valid base64 that decode to exactly 32 and 16 bytes. For example, an enabled record
// with an empty salt is incompleteKey.
std::optional<ApiAuthDamage> damageOf(const ApiAuthConfig& record) {
    if (!record.passwordEnabled) {
        if (!record.passwordHash.empty() || !record.passwordSalt.empty()) {
            return ApiAuthDamage::keyWithoutProtection;
        }
        return std::nullopt;
    }
    const auto hash = support::base64Decode(record.passwordHash);
    const auto salt = support::base64Decode(record.passwordSalt);
    if (!hash || hash->size() != 32 || !salt || salt->size() != 16) {
        return ApiAuthDamage::incompleteKey;
    }
    return std::nullopt;
}

// Only a reason of type ApiAuthSaveError is returned; an error_code or a JSONError gives nothing.
std::optional<ApiAuthSaveError> ApiAuthWriteError::saveError() const {
    if (const auto* error = std::get_if<ApiAuthSaveError>(&reason)) {
        return *error;
    }
    return std::nullopt;
}

std::string ApiAuthWriteError::description() const {
    struct Describe {
        std::string operator()(ApiAuthSaveError error) const {
            switch (error) {
            case ApiAuthSaveError::passwordTooShort:
                return "the password is too short";
            case ApiAuthSaveError::hashingFailed:
                return "the password could not be hashed";
            case ApiAuthSaveError::writeFailed:
                return "api-auth.json could not be written";
            }
            return "unknown error";
        }
        std::string operator()(const std::error_code& error) const { return error.message(); }
        std::string operator()(const JSONError& error) const { return error.description; }
    };
    // Picks the text by the alternative that `reason` holds: fixed wording for a save error, the
    // system message for an error_code, and the JSON error's own description.
    return std::visit(Describe{}, reason);
}

namespace ApiAuthConfigWriter {

// With protection off, the password is ignored and the default record is returned without any
// checks.
std::expected<ApiAuthConfig, ApiAuthSaveError> makeConfig(bool passwordEnabled, std::string_view password) {
    if (!passwordEnabled) {
        return ApiAuthConfig::defaultConfig();
    }
    constexpr auto minimumLength = static_cast<std::size_t>(PasswordHasher::minimumLength);
    // Length is counted in user-perceived characters, so a flag or a letter with combining marks
    // counts once, however many bytes or code points it takes.
    const auto length = graphemeClustersUpTo(password, minimumLength);
    if (!length) {
        // Without ICU the password cannot be measured, so it cannot be accepted; this is a
        // failure to process the password, not the user's mistake.
        return std::unexpected(ApiAuthSaveError::hashingFailed);
    }
    if (*length < minimumLength) {
        return std::unexpected(ApiAuthSaveError::passwordTooShort);
    }
    const auto hashed = PasswordHasher::hash(password);
    if (!hashed) {
        return std::unexpected(ApiAuthSaveError::hashingFailed);
    }
    // The hasher supplies both hash and salt, so the record meets damageOf()'s rules only if the
    // hasher's sizes match them.
    return ApiAuthConfig{true, hashed->hash, hashed->salt};
}

std::expected<void, ApiAuthWriteError> write(const ApiAuthConfig& config, const std::filesystem::path& to) {
    // The parent folders are created before anything is encoded; a relative bare filename has no
    // parent and skips this step.
    if (to.has_parent_path()) {
        if (auto created = support::createDirectories(to.parent_path()); !created) {
            return std::unexpected(ApiAuthWriteError{created.error()});
        }
    }
    // Encoding can fail with a JSONError, which is passed on as the write error's reason.
    const auto bytes = APIJSON::encoder().encode(config);
    if (!bytes) {
        return std::unexpected(ApiAuthWriteError{bytes.error()});
    }
    // The hash is the key: readable by the writer alone from the moment the file exists.
    if (!support::writeFileAtomically(to, *bytes, 0600)) {
        return std::unexpected(ApiAuthWriteError{ApiAuthSaveError::writeFailed});
    }
    return {};
}

} // namespace ApiAuthConfigWriter

std::optional<gid_t> daemonNetworkGroupId() {
    const std::string_view account = hostLayout().daemonNetworkAccount;
    // An empty account name means no group is given read access.
    if (account.empty()) {
        return std::nullopt;
    }
    // A lookup that fails leaves the file to root alone, which the network part then cannot
    // read: it fails closed.
    const auto group = support::groupNamed(std::string(account));
    return group ? *group : std::nullopt;
}

// An absent location, owner or group is filled in later: file() falls back to
// Paths::apiAuthFile(), and load() falls back to the effective user id.
ApiAuthConfigStore::ApiAuthConfigStore(LogCallback logCallback,
                                       std::optional<std::filesystem::path> fileLocation,
                                       std::optional<uid_t> expectedOwner, std::optional<gid_t> readingGroup)
    : log(std::move(logCallback)), fileLocation_(std::move(fileLocation)), expectedOwner_(expectedOwner),
      readingGroup_(readingGroup) {}

std::filesystem::path ApiAuthConfigStore::file() const {
    return fileLocation_ ? *fileLocation_ : Paths::apiAuthFile();
}

// Without a callback, messages are dropped.
void ApiAuthConfigStore::report(const std::string& message) const {
    if (log) {
        log(message);
    }
}

// The file is read and the message built outside the lock; only the status swap and the duplicate
// check hold it. An exposure is reported even when the main message is suppressed, and it counts
// as repaired unless the damage is cannotSecure.
void ApiAuthConfigStore::load() {
    const uid_t owner = expectedOwner_.value_or(::geteuid());
    const ApiAuthFileReading reading = ApiAuthFileReader(owner, readingGroup_).read(file());
    const ApiAuthStatus& loaded = reading.status;

    std::string message;
    switch (loaded.state) {
    case ApiAuthFileState::absent:
        message = notFoundMessage;
        break;
    case ApiAuthFileState::valid:
        message = loaded.isProtectionActive() ? loadedEnabledMessage : loadedDisabledMessage;
        break;
    case ApiAuthFileState::damaged:
        // Example: an unreadable file with reader error "Permission denied" logs "api-auth.json is
        // damaged (it cannot be read: Permission denied); API password protection stays on …".
        message = std::string(damagedMessage) + std::string(describe(loaded.damage.value()));
        if (!reading.error.empty()) {
            message += ": " + reading.error;
        }
        message += damagedConsequence;
        break;
    }
    bool repeatedReadError = false;
    {
        const std::lock_guard guard(lock);
        status_ = loaded;
        // A read error that persists (no descriptor left, say) is not logged at every retry.
        const bool readError = loaded.damage == ApiAuthDamage::unreadable;
        repeatedReadError = readError && message == lastReadErrorLogged_;
        // Any other outcome clears the remembered error, so the same read error logs again after a
        // good load. Two loads in a row that both fail with the same system error log only once.
        lastReadErrorLogged_ = readError ? message : std::string();
    }
    if (reading.exposure) {
        report(exposureMessage(*reading.exposure, owner, loaded.damage != ApiAuthDamage::cannotSecure));
    }
    if (!repeatedReadError) {
        report(message);
    }
}

// Returns a copy, so callers keep a consistent status even if load() or save() replaces it
// meanwhile.
ApiAuthStatus ApiAuthConfigStore::currentStatus() const {
    const std::lock_guard guard(lock);
    return status_;
}

ApiAuthConfig ApiAuthConfigStore::currentConfig() const {
    return currentStatus().config;
}

bool ApiAuthConfigStore::isProtectionActive() const {
    return currentStatus().isProtectionActive();
}

bool ApiAuthConfigStore::verify(std::string_view password) const {
    const ApiAuthStatus snapshot = currentStatus();
    // Protection off accepts any password, including an empty one.
    if (!snapshot.isProtectionActive()) {
        return true;
    }
    // Active protection without a usable key refuses every password.
    if (!snapshot.isKeyKnown()) {
        return false;
    }
    return PasswordHasher::verify(password, snapshot.config.passwordHash, snapshot.config.passwordSalt);
}

// Steps run in order: build the record, write it, then publish it. A failure at either of the
// first two leaves status_ and the file on record untouched. `to`, when given, replaces file() for
// this write only.
std::expected<void, ApiAuthWriteError> ApiAuthConfigStore::save(bool passwordEnabled,
                                                                std::string_view password,
                                                                std::optional<std::filesystem::path> to) {
    auto made = ApiAuthConfigWriter::makeConfig(passwordEnabled, password);
    if (!made) {
        return std::unexpected(ApiAuthWriteError{made.error()});
    }
    if (auto written = ApiAuthConfigWriter::write(*made, to ? *to : file()); !written) {
        return std::unexpected(written.error());
    }
    const bool active = made->isProtectionActive();
    {
        const std::lock_guard guard(lock);
        status_ = ApiAuthStatus{.state = ApiAuthFileState::valid,
                                .config = std::move(*made),
                                .damage = std::nullopt,
                                .readFrom = std::nullopt};
        // Clearing lets a later read error be logged even if it matches the one last logged.
        lastReadErrorLogged_.clear();
    }
    report(std::string(active ? savedEnabledMessage : savedDisabledMessage));
    return {};
}

} // namespace lumivane
