#include "lumivane/ApiAuthConfig.h"

#include "lumivane/Constants.h"
#include "lumivane/PasswordHasher.h"
#include "lumivane/support/AtomicFile.h"
#include "lumivane/support/Directories.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <unistd.h>

namespace lumivane {

namespace {

constexpr std::string_view notFoundMessage = "api-auth.json not found; API password protection disabled";
constexpr std::string_view parseFailedMessage =
    "Failed to parse api-auth.json; API password protection disabled: ";
constexpr std::string_view readFailedMessage =
    "Failed to read api-auth.json; API password protection left as it was: ";
constexpr std::string_view loadedEnabledMessage = "api-auth.json loaded; API password protection enabled";
constexpr std::string_view loadedDisabledMessage = "api-auth.json loaded; API password protection disabled";
constexpr std::string_view savedEnabledMessage = "api-auth.json saved; API password protection enabled";
constexpr std::string_view savedDisabledMessage = "api-auth.json saved; API password protection disabled";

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
    std::size_t count = 0;
    ubrk_first(breaks.get());
    while (count < enough && ubrk_next(breaks.get()) != UBRK_DONE) {
        ++count;
    }
    return count;
}

// The whole file, or the error of opening or reading it.
std::expected<std::string, std::error_code> readWholeFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    std::string contents;
    std::array<char, 4096> buffer{};
    while (true) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got > 0) {
            contents.append(buffer.data(), static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            const std::error_code error(errno, std::system_category());
            ::close(fd);
            return std::unexpected(error);
        }
    }
    ::close(fd);
    return contents;
}

bool meansNoFile(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// An error that says what is at the file's place: something that is no record at all (a
// folder), as damaged as unreadable contents. Every other read error may pass.
bool holdsNoRecord(const std::error_code& error) {
    return error == std::errc::is_a_directory;
}

} // namespace

nlohmann::json toJSON(const ApiAuthConfig& value) {
    return {
        {"passwordEnabled", value.passwordEnabled},
        {"passwordHash", value.passwordHash},
        {"passwordSalt", value.passwordSalt},
    };
}

void fromJSON(const nlohmann::json& json, ApiAuthConfig& value) {
    const JSONObjectReader reader(json, "ApiAuthConfig");
    value = ApiAuthConfig{
        reader.requiredBool("passwordEnabled"),
        reader.requiredString("passwordHash"),
        reader.requiredString("passwordSalt"),
    };
}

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
    return std::visit(Describe{}, reason);
}

namespace ApiAuthConfigWriter {

std::expected<ApiAuthConfig, ApiAuthSaveError> makeConfig(bool passwordEnabled, std::string_view password) {
    if (!passwordEnabled) {
        return ApiAuthConfig::defaultConfig();
    }
    constexpr auto minimumLength = static_cast<std::size_t>(PasswordHasher::minimumLength);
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
    return ApiAuthConfig{true, hashed->hash, hashed->salt};
}

std::expected<void, ApiAuthWriteError> write(const ApiAuthConfig& config, const std::filesystem::path& to) {
    if (to.has_parent_path()) {
        if (auto created = support::createDirectories(to.parent_path()); !created) {
            return std::unexpected(ApiAuthWriteError{created.error()});
        }
    }
    const auto bytes = APIJSON::encoder().encode(config);
    if (!bytes) {
        return std::unexpected(ApiAuthWriteError{bytes.error()});
    }
    if (!support::writeFileAtomically(to, *bytes)) {
        return std::unexpected(ApiAuthWriteError{ApiAuthSaveError::writeFailed});
    }
    return {};
}

} // namespace ApiAuthConfigWriter

ApiAuthConfigStore::ApiAuthConfigStore(LogCallback logCallback,
                                       std::optional<std::filesystem::path> fileLocation)
    : log(std::move(logCallback)), fileLocation_(std::move(fileLocation)) {}

std::filesystem::path ApiAuthConfigStore::file() const {
    return fileLocation_ ? *fileLocation_ : Paths::apiAuthFile();
}

void ApiAuthConfigStore::report(const std::string& message) const {
    if (log) {
        log(message);
    }
}

void ApiAuthConfigStore::load() {
    const auto bytes = readWholeFile(file());
    if (!bytes && meansNoFile(bytes.error())) {
        {
            const std::lock_guard guard(lock);
            config = ApiAuthConfig::defaultConfig();
        }
        report(std::string(notFoundMessage));
        return;
    }
    if (!bytes && !holdsNoRecord(bytes.error())) {
        // A file that is there but could not be read this time (no descriptor left, an I/O
        // error) says nothing about what it holds: switching protection off on such an error
        // would let anyone who can exhaust the daemon's descriptors open its API.
        report(std::string(readFailedMessage) + bytes.error().message());
        return;
    }

    std::expected<ApiAuthConfig, std::string> decoded = std::unexpected(std::string());
    if (!bytes) {
        decoded = std::unexpected(bytes.error().message());
    } else if (auto record = APIJSON::decoder().decode<ApiAuthConfig>(*bytes)) {
        decoded = std::move(*record);
    } else {
        decoded = std::unexpected(record.error().description);
    }
    const ApiAuthConfig loaded = decoded.value_or(ApiAuthConfig::defaultConfig());
    {
        const std::lock_guard guard(lock);
        config = loaded;
    }
    if (!decoded) {
        report(std::string(parseFailedMessage) + decoded.error());
    } else {
        report(std::string(loaded.isProtectionActive() ? loadedEnabledMessage : loadedDisabledMessage));
    }
}

ApiAuthConfig ApiAuthConfigStore::currentConfig() const {
    const std::lock_guard guard(lock);
    return config;
}

bool ApiAuthConfigStore::isProtectionActive() const {
    return currentConfig().isProtectionActive();
}

bool ApiAuthConfigStore::verify(std::string_view password) const {
    const ApiAuthConfig snapshot = currentConfig();
    if (!snapshot.isProtectionActive()) {
        return true;
    }
    return PasswordHasher::verify(password, snapshot.passwordHash, snapshot.passwordSalt);
}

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
        config = std::move(*made);
    }
    report(std::string(active ? savedEnabledMessage : savedDisabledMessage));
    return {};
}

} // namespace lumivane
