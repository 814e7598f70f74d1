/*
 * Keeps the user's settings record as a JSON file at one path. load reads the whole file under the
 * store's lock and decodes it. A missing file, unreadable file or undecodable file all yield the
 * default record. save creates the parent folder, encodes the record, then replaces the file in
 * one atomic write. The lock keeps reads and writes by this store from overlapping within the
 * process.
 */
#include "lumivane/UserSettings.h"

#include "lumivane/support/AtomicFile.h"
#include "lumivane/support/Directories.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace lumivane {

namespace {

// Reads until end of file and retries reads interrupted by a signal. A failed open or any other
// read error gives nullopt, which load treats as "no file".
std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string bytes;
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            return std::nullopt;
        }
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

} // namespace

nlohmann::json toJSON(const UserSettings& value) {
    return {{"apiPasswordEnabled", value.apiPasswordEnabled}, {"hideTrayIcon", value.hideTrayIcon}};
}

void fromJSON(const nlohmann::json& json, UserSettings& value) {
    const JSONObjectReader reader(json, "UserSettings");
    // Both keys are required. If either is missing, decoding fails, and load then returns the
    // default record.
    value = {reader.requiredBool("hideTrayIcon"), reader.requiredBool("apiPasswordEnabled")};
}

std::string UserSettingsSaveError::description() const {
    struct Describe {
        std::string operator()(const std::error_code& error) const {
            return "could not create the settings folder: " + error.message();
        }
        std::string operator()(const JSONError& error) const {
            return "could not encode the settings: " + error.description;
        }
        std::string operator()(UserSettingsStoreError) const { return "could not write the settings file"; }
    };
    // The message is chosen by which alternative reason holds: a folder error, an encoding error
    // or a write failure.
    return std::visit(Describe{}, reason);
}

UserSettingsStore::UserSettingsStore(std::filesystem::path fileURL) : fileURL_(std::move(fileURL)) {}

UserSettings UserSettingsStore::load() const {
    std::optional<std::string> bytes;
    {
        // The lock covers only the read; decoding runs after it is released.
        const std::lock_guard guard(lock);
        bytes = readWholeFile(fileURL_);
    }
    if (!bytes) {
        return UserSettings::defaultRecord();
    }
    // A corrupt or incomplete file is read as the defaults, not reported as an error.
    return APIJSON::decoder().decode<UserSettings>(*bytes).value_or(UserSettings::defaultRecord());
}

std::expected<void, UserSettingsSaveError> UserSettingsStore::save(const UserSettings& settings) const {
    // A bare file name has an empty parent path, so no folder is created for it.
    if (const auto folder = fileURL_.parent_path(); !folder.empty()) {
        if (auto created = support::createDirectories(folder); !created) {
            return std::unexpected(UserSettingsSaveError{created.error()});
        }
    }
    auto bytes = APIJSON::encoder().encode(settings);
    if (!bytes) {
        return std::unexpected(UserSettingsSaveError{bytes.error()});
    }
    // The lock is taken only after the folder exists and the bytes are encoded, so it covers just
    // the file write.
    const std::lock_guard guard(lock);
    // The write's error code is not passed on; any failure here becomes writeFailed.
    if (!support::writeFileAtomically(fileURL_, *bytes)) {
        return std::unexpected(UserSettingsSaveError{UserSettingsStoreError::writeFailed});
    }
    return {};
}

} // namespace lumivane
