#pragma once

// The control application's per-user preferences, user-settings.json, and the store that
// reads and writes that file.

#include "lumivane/ApiModels.h"

#include <expected>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <variant>

namespace lumivane {

struct UserSettings {
    bool hideTrayIcon = false;
    bool apiPasswordEnabled = false;
    bool operator==(const UserSettings&) const = default;

    // What a missing or unusable settings file stands for.
    static constexpr UserSettings defaultRecord() { return {}; }
};

// Both members are required booleans; unknown members are ignored. Decoding throws
// JSONError; use APIJSON for values.
nlohmann::json toJSON(const UserSettings& value);
void fromJSON(const nlohmann::json& json, UserSettings& value);

enum class UserSettingsStoreError {
    writeFailed, // the final, atomic write of the file failed; the previous file is intact
};

// Why a save failed: the folder could not be created (the file system's error, as it came),
// the record could not be encoded (the encoder's error), or the final write failed.
struct UserSettingsSaveError {
    std::variant<std::error_code, JSONError, UserSettingsStoreError> reason;
    bool operator==(const UserSettingsSaveError&) const = default;

    // For a log line; the application chooses its own words for the user.
    std::string description() const;
};

// Reads and writes one settings file. Reading forgives everything (the default record);
// writing replaces the file atomically, so readers see the old or the new file whole.
class UserSettingsStore {
public:
    // Touches no file.
    explicit UserSettingsStore(std::filesystem::path fileURL);

    const std::filesystem::path& fileURL() const { return fileURL_; }

    // The file's record, or the default one when the file is missing, unreadable or not a
    // whole valid record. Reads the file anew on every call.
    UserSettings load() const;

    // Creates the file's folder chain, then replaces the file with the compact, sorted JSON
    // of `settings`.
    std::expected<void, UserSettingsSaveError> save(const UserSettings& settings) const;

private:
    std::filesystem::path fileURL_;
    // Keeps a load from reading while this store replaces the file, and two writes apart.
    mutable std::mutex lock;
};

} // namespace lumivane
