/*
 * Runs the daemon's network advertisement, which registers the fixed service name and type with
 * the given port and TXT entries built from the advertisement, through a backend made on the first
 * start. The backend reports back through advertised, responderUnavailable and
 * advertisementFailed, which record the name in use and write log lines. updateLock orders start,
 * setPasswordRequired and stop against one another. lock guards the state that the listener calls
 * and the getters also read, and log calls are made outside it.
 */
#include "lumivane/daemon/discovery/ServiceAdvertiser.h"

#include "lumivane/Constants.h"

#include <charconv>
#include <utility>

namespace lumivane::daemon::discovery {

namespace {

std::string describe(const ServiceRegistration& registration, const std::string& name) {
    return "\"" + name + "\" (" + registration.type + ", port " + std::to_string(registration.port) + ")";
}

} // namespace

// Picks the next name to try after a conflict. A trailing " #n", where n is a positive number with
// no leading zero, is raised by one; anything else gets " #2". For example, "Desk" becomes "Desk
// #2", "Desk #2" becomes "Desk #3", "Desk #07" becomes "Desk #07 #2", and "Desk #" becomes "Desk #
// #2". A number too large for unsigned also gets " #2".
std::string alternativeServiceName(std::string_view name) {
    const auto mark = name.rfind(" #");
    if (mark != std::string_view::npos && mark + 2 < name.size()) {
        const std::string_view digits = name.substr(mark + 2);
        unsigned number = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (error == std::errc() && end == digits.data() + digits.size() && digits.front() != '0') {
            return std::string(name.substr(0, mark)) + " #" + std::to_string(number + 1);
        }
    }
    return std::string(name) + " #2";
}

ServiceAdvertiser::ServiceAdvertiser(Log log, BackendFactory makeBackend)
    : log_(std::move(log)), makeBackend_(std::move(makeBackend)) {}

ServiceAdvertiser::~ServiceAdvertiser() {
    stop();
}

void ServiceAdvertiser::start(std::uint16_t port, const DaemonAdvertisement& advertisement) {
    const std::lock_guard updating(updateLock);
    ServiceRegistration registration{
        .name = std::string(AppConstants::mdnsServiceName),
        .type = std::string(AppConstants::mdnsServiceType),
        .port = port,
        .txt = txtEntriesOf(advertisement),
    };
    {
        const std::lock_guard guard(lock);
        advertisement_ = advertisement;
        registration_ = registration;
        // A new start forgets the name advertised before, and lets the next responder outage be
        // logged again.
        advertisedName_.clear();
        unavailableLogged_ = false;
    }
    // The backend is made once and reused by later starts until stop resets it.
    if (!backend_) {
        // The backend gets this object as its listener and calls it from its own thread.
        backend_ = makeBackend_(*this);
    }
    backend_->publish(registration);
}

void ServiceAdvertiser::setPasswordRequired(bool required) {
    const std::lock_guard updating(updateLock);
    TxtEntries txt;
    {
        const std::lock_guard guard(lock);
        // Before start, after stop, or with the value unchanged, nothing is sent or logged.
        if (!registration_ || advertisement_.passwordRequired == required) {
            return;
        }
        advertisement_.passwordRequired = required;
        registration_->txt = txtEntriesOf(advertisement_);
        txt = registration_->txt;
    }
    // backend_ exists here, since start and stop set registration_ and backend_ together under
    // updateLock.
    backend_->updateText(txt);
    log_(std::string("Network advertisement updated: ") +
         (required ? "a password is required" : "no password is required"));
}

void ServiceAdvertiser::stop() {
    const std::lock_guard updating(updateLock);
    if (!backend_) {
        return;
    }
    bool wasAdvertised = false;
    {
        const std::lock_guard guard(lock);
        wasAdvertised = !advertisedName_.empty();
        registration_.reset();
        advertisedName_.clear();
    }
    backend_->withdraw();
    // The backend's thread ends with it, so no listener call can come after this.
    backend_.reset();
    if (wasAdvertised) {
        log_("Network advertisement withdrawn");
    }
}

std::optional<ServiceRegistration> ServiceAdvertiser::registration() const {
    const std::lock_guard guard(lock);
    auto registration = registration_;
    // This is the name actually in use once the backend has confirmed it; otherwise it is the
    // requested one.
    if (registration && !advertisedName_.empty()) {
        registration->name = advertisedName_;
    }
    return registration;
}

std::string ServiceAdvertiser::publishedHostName() const {
    const std::lock_guard guard(lock);
    return publishedHostName_;
}

// Called from the backend's thread. A repeat of the current name logs nothing. A name other than
// the requested one means the responder renamed the service after a conflict.
void ServiceAdvertiser::advertised(const std::string& name, const std::string& hostName) {
    std::string message;
    {
        const std::lock_guard guard(lock);
        // An empty host name, which the DNS-SD backend passes, keeps the earlier value.
        if (!hostName.empty()) {
            publishedHostName_ = hostName;
        }
        if (!registration_ || advertisedName_ == name) {
            return;
        }
        advertisedName_ = name;
        unavailableLogged_ = false;
        message = name == registration_->name
                      ? "Advertised on the network as " + describe(*registration_, name)
                      : "The name \"" + registration_->name + "\" is taken on the network; advertised as " +
                            describe(*registration_, name);
    }
    log_(message);
}

void ServiceAdvertiser::responderUnavailable(const std::string& reason) {
    {
        const std::lock_guard guard(lock);
        // Clearing the name makes advertised log again once the responder is back, and makes
        // registration() report the requested name meanwhile.
        advertisedName_.clear();
        // Once for each absence: a responder that never comes must not fill the log.
        if (unavailableLogged_) {
            return;
        }
        // The flag is reset by advertised and by start, so each new outage is logged once.
        unavailableLogged_ = true;
    }
    log_("Not advertised on the network: " + reason +
         "; serving all the same, and advertised once it is back");
}

void ServiceAdvertiser::advertisementFailed(const std::string& reason) {
    {
        const std::lock_guard guard(lock);
        advertisedName_.clear();
    }
    // Unlike an unavailable responder, each failure is logged.
    log_("Network advertisement failed: " + reason);
}

} // namespace lumivane::daemon::discovery
