#pragma once

#include "lumivane/ApiAuthConfig.h"
#include "lumivane/daemon/ApiAuthFileWatcher.h"
#include "lumivane/daemon/api/ProofScheme.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumivane::daemon::api {

// What the API checks requests against: api-auth.json as it is now.
struct AuthKeySnapshot {
    AuthKeySnapshot() = default;
    AuthKeySnapshot(const AuthKeySnapshot&) = delete;
    AuthKeySnapshot& operator=(const AuthKeySnapshot&) = delete;
    ~AuthKeySnapshot(); // wipes the key

    // Grows with every file seen; sessions and nonces belong to one generation.
    std::uint64_t generation = 0;
    bool protectionActive = false;
    // The stored hash, the key of every proof; absent when protection is off, and when a
    // damaged file keeps protection on with the key unknown (then every request is refused).
    std::optional<ProofScheme::Key> key;
    std::string salt; // Base64, as the file has it
};

// Keeps api-auth.json's key at hand for the API. Each current() takes the file's identity with
// one lstat(2) and reads the file again only when it differs from the file last read, so a new
// file counts from the very next request, and again after a read error; ApiAuthFileWatcher may
// call refresh() as well, so that a change is logged even while no request comes. Reading and
// its log lines go through ApiAuthConfigStore; every reading starts a new generation.
class ApiAuthKeySource {
public:
    using LogCallback = ApiAuthConfigStore::LogCallback;

    // Without `file`, Paths::apiAuthFile() at each look, as the store finds it.
    explicit ApiAuthKeySource(LogCallback log, std::optional<std::filesystem::path> file = std::nullopt);
    ApiAuthKeySource(const ApiAuthKeySource&) = delete;
    ApiAuthKeySource& operator=(const ApiAuthKeySource&) = delete;

    std::shared_ptr<const AuthKeySnapshot> current();
    // Reads the file if it changed since the last look; says whether it did.
    bool refresh();

private:
    std::filesystem::path file() const;
    // The snapshot, read afresh when the file changed; `reloaded` says whether it was.
    std::shared_ptr<const AuthKeySnapshot> look(bool& reloaded);

    const LogCallback log_;
    const std::optional<std::filesystem::path> file_;
    ApiAuthConfigStore store_;

    // Held while the file is read, so that one change is read and logged once; the requests
    // that arrive meanwhile wait for the new key rather than use the old one.
    std::mutex reloadLock;
    std::mutex lock;
    std::optional<ApiAuthFileWatcher::FileIdentity> seen_;       // guarded by lock
    std::optional<ApiAuthFileWatcher::FileIdentity> lastLooked_; // guarded by lock
    std::shared_ptr<const AuthKeySnapshot> snapshot_;            // guarded by lock
};

} // namespace lumivane::daemon::api
