#include "lumivane/daemon/discovery/AvahiAdvertisementBackend.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <stdexcept>

namespace lumivane::daemon::discovery {

namespace {

// How long to wait before making a new client after the old one failed for good (the system
// bus itself went away): AVAHI_CLIENT_NO_FAIL covers the daemon, not the bus.
constexpr unsigned reconnectDelayMilliseconds = 2000;

// Avahi's string list in the order of `txt`; the caller frees it.
AvahiStringList* stringListOf(const TxtEntries& txt) {
    AvahiStringList* list = nullptr;
    for (auto entry = txt.rbegin(); entry != txt.rend(); ++entry) {
        list = avahi_string_list_add_pair(list, entry->first.c_str(), entry->second.c_str());
    }
    return list;
}

std::string errorText(AvahiClient* client) {
    return avahi_strerror(avahi_client_errno(client));
}

// Holds the poll's lock for a caller that is not on the poll's thread.
class PollLock {
public:
    explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
    PollLock(const PollLock&) = delete;
    PollLock& operator=(const PollLock&) = delete;
    ~PollLock() { avahi_threaded_poll_unlock(poll_); }

private:
    AvahiThreadedPoll* poll_;
};

} // namespace

AvahiAdvertisementBackend::AvahiAdvertisementBackend(Listener& listener) : listener_(listener) {
    poll_ = avahi_threaded_poll_new();
    if (poll_ == nullptr) {
        throw std::runtime_error("Avahi's event loop cannot be made");
    }
    // Before the poll's thread runs, nothing else touches the client.
    connect();
    avahi_threaded_poll_start(poll_);
}

AvahiAdvertisementBackend::~AvahiAdvertisementBackend() {
    avahi_threaded_poll_stop(poll_);
    dropGroup();
    if (client_ != nullptr) {
        avahi_client_free(client_);
    }
    // The poll frees its timeouts with it.
    avahi_threaded_poll_free(poll_);
}

void AvahiAdvertisementBackend::connect() {
    int error = 0;
    const auto changed = [](AvahiClient* client, AvahiClientState state, void* self) {
        clientChanged(client, state, self);
    };
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, changed, this, &error);
    if (client_ == nullptr) {
        listener_.responderUnavailable(std::string("avahi-daemon cannot be reached: ") +
                                       avahi_strerror(error));
        const AvahiPoll* api = avahi_threaded_poll_get(poll_);
        timeval due{};
        avahi_elapse_time(&due, reconnectDelayMilliseconds, 0);
        if (reconnectTimer_ == nullptr) {
            reconnectTimer_ = api->timeout_new(api, &due, &reconnect, this);
        } else {
            api->timeout_update(reconnectTimer_, &due);
        }
    }
}

void AvahiAdvertisementBackend::reconnect(AvahiTimeout* /*timeout*/, void* self) {
    auto& backend = *static_cast<AvahiAdvertisementBackend*>(self);
    const AvahiPoll* api = avahi_threaded_poll_get(backend.poll_);
    api->timeout_update(backend.reconnectTimer_, nullptr);
    backend.dropGroup();
    if (backend.client_ != nullptr) {
        avahi_client_free(backend.client_);
        backend.client_ = nullptr;
    }
    backend.connect();
}

void AvahiAdvertisementBackend::clientChanged(AvahiClient* client, int state, void* self) {
    auto& backend = *static_cast<AvahiAdvertisementBackend*>(self);
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        // Called from inside avahi_client_new() too, before client_ is set: use `client`.
        backend.registerService(client);
        break;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        // The host's own name is being (re)established: records are registered again once it is.
        if (backend.group_ != nullptr) {
            avahi_entry_group_reset(backend.group_);
        }
        break;
    case AVAHI_CLIENT_CONNECTING:
        // The daemon is not there (yet, or any more); the client follows it.
        backend.dropGroup();
        backend.listener_.responderUnavailable("avahi-daemon is not running");
        break;
    case AVAHI_CLIENT_FAILURE: {
        backend.dropGroup();
        backend.listener_.responderUnavailable("avahi-daemon cannot be reached: " + errorText(client));
        // A client cannot be freed from its own callback: a timer makes the new one.
        const AvahiPoll* api = avahi_threaded_poll_get(backend.poll_);
        timeval due{};
        avahi_elapse_time(&due, reconnectDelayMilliseconds, 0);
        if (backend.reconnectTimer_ == nullptr) {
            backend.reconnectTimer_ = api->timeout_new(api, &due, &reconnect, self);
        } else {
            api->timeout_update(backend.reconnectTimer_, &due);
        }
        break;
    }
    default:
        break;
    }
}

void AvahiAdvertisementBackend::groupChanged(AvahiEntryGroup* group, int state, void* self) {
    auto& backend = *static_cast<AvahiAdvertisementBackend*>(self);
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED: {
        const char* hostName = avahi_client_get_host_name(avahi_entry_group_get_client(group));
        backend.listener_.advertised(backend.name_, hostName != nullptr ? hostName : "");
        break;
    }
    case AVAHI_ENTRY_GROUP_COLLISION: {
        // Another host (or service) has the name: take the alternative Avahi advises.
        char* alternative = avahi_alternative_service_name(backend.name_.c_str());
        backend.name_ = alternative;
        avahi_free(alternative);
        avahi_entry_group_reset(group);
        backend.registerService(avahi_entry_group_get_client(group));
        break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
        backend.listener_.advertisementFailed(errorText(avahi_entry_group_get_client(group)));
        break;
    default:
        break;
    }
}

bool AvahiAdvertisementBackend::clientRunning() const {
    return client_ != nullptr && avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING;
}

void AvahiAdvertisementBackend::registerService(AvahiClient* client) {
    if (!wanted_) {
        return;
    }
    if (group_ == nullptr) {
        const auto changed = [](AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
            groupChanged(group, state, self);
        };
        group_ = avahi_entry_group_new(client, changed, this);
        if (group_ == nullptr) {
            listener_.advertisementFailed(errorText(client));
            return;
        }
    }
    if (!avahi_entry_group_is_empty(group_)) {
        return; // registered already, or on its way
    }
    AvahiStringList* txt = stringListOf(wanted_->txt);
    int result = AVAHI_ERR_COLLISION;
    // A name taken by a service of this very host shows at once, not as a group state.
    while (result == AVAHI_ERR_COLLISION) {
        result = avahi_entry_group_add_service_strlst(
            group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags{}, name_.c_str(),
            wanted_->type.c_str(), nullptr, nullptr, wanted_->port, txt);
        if (result == AVAHI_ERR_COLLISION) {
            char* alternative = avahi_alternative_service_name(name_.c_str());
            name_ = alternative;
            avahi_free(alternative);
        }
    }
    avahi_string_list_free(txt);
    if (result >= 0) {
        result = avahi_entry_group_commit(group_);
    }
    if (result < 0) {
        listener_.advertisementFailed(avahi_strerror(result));
        avahi_entry_group_reset(group_);
    }
}

void AvahiAdvertisementBackend::dropGroup() {
    if (group_ != nullptr) {
        avahi_entry_group_free(group_);
        group_ = nullptr;
    }
}

void AvahiAdvertisementBackend::publish(const ServiceRegistration& registration) {
    const PollLock locked(poll_);
    wanted_ = registration;
    name_ = registration.name;
    if (group_ != nullptr) {
        avahi_entry_group_reset(group_);
    }
    if (clientRunning()) {
        registerService(client_);
    }
}

void AvahiAdvertisementBackend::updateText(const TxtEntries& txt) {
    const PollLock locked(poll_);
    if (!wanted_) {
        return;
    }
    wanted_->txt = txt;
    if (group_ == nullptr || avahi_entry_group_is_empty(group_) || !clientRunning()) {
        return; // the next registration carries it
    }
    AvahiStringList* list = stringListOf(txt);
    const int result = avahi_entry_group_update_service_txt_strlst(
        group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags{}, name_.c_str(),
        wanted_->type.c_str(), nullptr, list);
    avahi_string_list_free(list);
    if (result < 0) {
        // Register afresh with the new record.
        avahi_entry_group_reset(group_);
        registerService(client_);
    }
}

void AvahiAdvertisementBackend::withdraw() {
    const PollLock locked(poll_);
    wanted_.reset();
    if (group_ != nullptr) {
        avahi_entry_group_reset(group_);
    }
}

} // namespace lumivane::daemon::discovery
