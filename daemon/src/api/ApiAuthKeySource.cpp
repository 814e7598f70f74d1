#include "lumivane/daemon/api/ApiAuthKeySource.h"

#include "lumivane/Constants.h"

#include <openssl/crypto.h>
#include <utility>

namespace lumivane::daemon::api {

AuthKeySnapshot::~AuthKeySnapshot() {
    if (key) {
        OPENSSL_cleanse(key->data(), key->size());
    }
}

ApiAuthKeySource::ApiAuthKeySource(LogCallback log, std::optional<std::filesystem::path> file)
    : log_(std::move(log)), file_(std::move(file)), store_(log_, file_),
      snapshot_(std::make_shared<const AuthKeySnapshot>()) {}

std::filesystem::path ApiAuthKeySource::file() const {
    return file_ ? *file_ : Paths::apiAuthFile();
}

std::shared_ptr<const AuthKeySnapshot> ApiAuthKeySource::current() {
    bool reloaded = false;
    return look(reloaded);
}

bool ApiAuthKeySource::refresh() {
    bool reloaded = false;
    look(reloaded);
    return reloaded;
}

std::shared_ptr<const AuthKeySnapshot> ApiAuthKeySource::look(bool& reloaded) {
    const auto identity = ApiAuthFileWatcher::identityOf(file());
    {
        const std::lock_guard guard(lock);
        if (seen_ == identity) {
            return snapshot_;
        }
    }
    const std::lock_guard reloading(reloadLock);
    std::uint64_t generation = 0;
    bool firstLook = false;
    {
        const std::lock_guard guard(lock);
        if (seen_ == identity) {
            return snapshot_; // read by another request while this one waited
        }
        generation = snapshot_->generation + 1;
        firstLook = !seen_.has_value();
    }
    if (!firstLook && log_) {
        log_("api-auth.json changed; reloading");
    }
    // The identity was taken before the read: a change during the read shows next time.
    store_.load();
    const ApiAuthConfig config = store_.currentConfig();
    auto snapshot = std::make_shared<AuthKeySnapshot>();
    snapshot->generation = generation;
    snapshot->protectionActive = config.isProtectionActive();
    if (snapshot->protectionActive) {
        snapshot->key = ProofScheme::keyFromStoredHash(config.passwordHash);
        snapshot->salt = config.passwordSalt;
        if (!snapshot->key && log_) {
            log_("api-auth.json holds no usable password hash; control requests are refused until it is "
                 "replaced");
        }
    }
    reloaded = true;
    const std::lock_guard guard(lock);
    seen_ = identity;
    snapshot_ = std::move(snapshot);
    return snapshot_;
}

} // namespace lumivane::daemon::api
