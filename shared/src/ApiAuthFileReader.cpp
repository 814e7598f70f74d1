#include "lumivane/ApiAuthFileReader.h"

#include "lumivane/support/UniqueFd.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace lumivane {

namespace {

std::string systemError(int error) {
    return std::error_code(error, std::system_category()).message();
}

ApiAuthStatus damaged(ApiAuthDamage damage, std::optional<support::FileIdentity> readFrom = std::nullopt) {
    return ApiAuthStatus{.state = ApiAuthFileState::damaged,
                         .config = ApiAuthConfig::defaultConfig(),
                         .damage = damage,
                         .readFrom = readFrom};
}

// The whole file from its descriptor, or the error of reading it.
std::expected<std::string, int> readAll(int fd) {
    std::string contents;
    std::array<char, 4096> buffer{};
    while (true) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got > 0) {
            contents.append(buffer.data(), static_cast<std::size_t>(got));
        } else if (got == 0) {
            return contents;
        } else if (errno != EINTR) {
            return std::unexpected(errno);
        }
    }
}

ApiAuthStatus decoded(const std::string& bytes, const support::FileIdentity& identity) {
    const auto document = APIJSON::decoder().parse(bytes);
    if (!document) {
        return damaged(ApiAuthDamage::notJSON, identity);
    }
    ApiAuthConfig record;
    try {
        fromJSON(*document, record);
    } catch (const JSONError&) {
        return damaged(ApiAuthDamage::notARecord, identity);
    }
    if (const auto damage = damageOf(record)) {
        return damaged(*damage, identity);
    }
    return ApiAuthStatus{.state = ApiAuthFileState::valid,
                         .config = std::move(record),
                         .damage = std::nullopt,
                         .readFrom = identity};
}

} // namespace

struct ApiAuthFileReader::Attempt {
    ApiAuthFileReading reading;
    // The file changed while it was read, or its contents are no record and may be a write
    // in progress: worth another look after a settle.
    enum class Next { done, retry, retryIfChanged } next = Next::done;
};

ApiAuthFileReader::ApiAuthFileReader(uid_t expectedOwner, std::optional<gid_t> readingGroup,
                                     std::chrono::milliseconds settle, int attempts)
    : expectedOwner_(expectedOwner), readingGroup_(readingGroup), settle_(settle), attempts_(attempts) {}

ApiAuthFileReading ApiAuthFileReader::read(const std::filesystem::path& file) const {
    std::optional<ApiAuthExposure> exposure;
    for (int attempt = 1;; ++attempt) {
        Attempt result = readOnce(file);
        // A repair is reported even when a later attempt finds the file as it should be.
        if (result.reading.exposure) {
            exposure = result.reading.exposure;
        }
        result.reading.exposure = exposure;
        if (result.next == Attempt::Next::done || attempt >= attempts_) {
            return result.reading;
        }
        std::this_thread::sleep_for(settle_);
        if (result.next == Attempt::Next::retryIfChanged &&
            support::FileIdentity::ofPath(file) == result.reading.status.readFrom) {
            return result.reading; // damaged as it stands, not in the middle of a write
        }
    }
}

ApiAuthFileReader::Attempt ApiAuthFileReader::readOnce(const std::filesystem::path& file) const {
    Attempt result;
    ApiAuthFileReading& reading = result.reading;
    // O_NONBLOCK: a pipe in the file's place must not hold the reader until someone writes.
    const support::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            reading.status.readFrom = support::FileIdentity{};
        } else if (error == ELOOP) {
            reading.status = damaged(ApiAuthDamage::notARegularFile);
        } else {
            reading.status = damaged(ApiAuthDamage::unreadable);
            reading.error = systemError(error);
        }
        return result;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        reading.status = damaged(ApiAuthDamage::unreadable);
        reading.error = systemError(errno);
        return result;
    }
    if (!S_ISREG(status.st_mode)) {
        reading.status = damaged(ApiAuthDamage::notARegularFile, support::FileIdentity::of(status));
        return result;
    }
    // The hash is the key: whoever could read the file may act as a client. Repaired on the
    // descriptor that is read, so that no link or replacement can redirect the change.
    const mode_t groupMayRead = readingGroup_ && status.st_gid == *readingGroup_ ? 040 : 0;
    const bool trustedOwner = status.st_uid == expectedOwner_ || status.st_uid == 0;
    if ((status.st_mode & 077 & ~groupMayRead) != 0 || !trustedOwner) {
        const mode_t repaired = 0600 | (status.st_mode & groupMayRead);
        reading.exposure =
            ApiAuthExposure{.owner = status.st_uid, .mode = status.st_mode & 07777, .repairedMode = repaired};
        if (::fchmod(fd.get(), repaired) != 0 ||
            (!trustedOwner && ::fchown(fd.get(), expectedOwner_, static_cast<gid_t>(-1)) != 0) ||
            ::fstat(fd.get(), &status) != 0) {
            reading.error = systemError(errno);
            reading.status = damaged(ApiAuthDamage::cannotSecure, support::FileIdentity::of(status));
            return result;
        }
    }
    const support::FileIdentity before = support::FileIdentity::of(status);
    const auto bytes = readAll(fd.get());
    if (!bytes) {
        reading.status = damaged(ApiAuthDamage::unreadable);
        reading.error = systemError(bytes.error());
        return result;
    }
    const support::FileIdentity after = support::FileIdentity::ofDescriptor(fd.get());
    if (after != before) {
        reading.status = damaged(ApiAuthDamage::unreadable);
        reading.error = "it changed while it was read";
        result.next = Attempt::Next::retry;
        return result;
    }
    reading.status = decoded(*bytes, after);
    if (reading.status.state == ApiAuthFileState::damaged) {
        result.next = Attempt::Next::retryIfChanged;
    }
    return result;
}

} // namespace lumivane
