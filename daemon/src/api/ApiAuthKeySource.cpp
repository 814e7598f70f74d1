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
    bool changed = false;
    {
        const std::lock_guard guard(lock);
        if (seen_ == identity) {
            return snapshot_; // read by another request while this one waited
        }
        generation = snapshot_->generation + 1;
        // A retry after a read error of the same file is no change to tell of.
        changed = lastLooked_.has_value() && lastLooked_ != identity;
        lastLooked_ = identity;
    }
    if (changed && log_) {
        log_("api-auth.json changed; reloading");
    }
    store_.load();
    const ApiAuthStatus status = store_.currentStatus();
    auto snapshot = std::make_shared<AuthKeySnapshot>();
    snapshot->generation = generation;
    snapshot->protectionActive = status.isProtectionActive();
    if (status.isKeyKnown()) {
        snapshot->key = ProofScheme::keyFromStoredHash(status.config.passwordHash);
        snapshot->salt = status.config.passwordSalt;
    }
    reloaded = true;
    const std::lock_guard guard(lock);
    // What was read is what counts as seen: a change during the read shows at the next look.
    // Without a reading of its own (a link) the identity taken before the read stands; after a
    // read error nothing is seen, so that the next look reads again.
    if (status.damage == ApiAuthDamage::unreadable) {
        seen_.reset();
    } else {
        seen_ = status.readFrom.value_or(identity);
    }
    snapshot_ = std::move(snapshot);
    return snapshot_;
}

} // namespace lumivane::daemon::api
