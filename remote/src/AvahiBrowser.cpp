/*
 * Implements the Avahi browsing backend: each `browse` call builds one `Browse`, which makes a
 * simple poll, a client on that poll, and a service browser for `type`. The browser's callback
 * starts one resolver per new instance and counts it in `progress_.pendingResolves`. Each
 * resolver's callback takes one back off, records a found service with its address and TXT pairs,
 * and frees itself. `BrowseProgress::complete` turns the poll until the responder has told all it
 * knows for now and no resolves are pending, a failure is reported, the timeout passes, or the
 * poll stops.
 */
#include "lumivane/remote/AvahiBrowser.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <net/if.h>

namespace lumivane::remote {

namespace {

// One browse: the poll, the client, the browser and its resolvers, and what they found.
class Browse {
public:
    Browse() = default;
    // Copying is deleted because the callbacks hold `this` as their user data.
    Browse(const Browse&) = delete;
    Browse& operator=(const Browse&) = delete;
    // The destructor frees in reverse order of creation, with the poll last because the client was
    // made on it. A member still null, after an early return from `run`, is skipped.
    ~Browse() {
        if (browser_ != nullptr) {
            avahi_service_browser_free(browser_);
        }
        // Freeing the client frees the resolvers still open.
        if (client_ != nullptr) {
            avahi_client_free(client_);
        }
        if (poll_ != nullptr) {
            avahi_simple_poll_free(poll_);
        }
    }

    std::expected<std::vector<ResolvedService>, RemoteError> run(std::string_view type,
                                                                 std::chrono::milliseconds timeout) {
        // Each early return below leaves whatever was already made to the destructor.
        const auto unavailable = [](const std::string& why) {
            return std::unexpected(browsingFailed(why));
        };
        poll_ = avahi_simple_poll_new();
        if (poll_ == nullptr) {
            return unavailable("Avahi's event loop cannot be made");
        }
        int error = 0;
        client_ =
            avahi_client_new(avahi_simple_poll_get(poll_), AvahiClientFlags{}, nullptr, nullptr, &error);
        if (client_ == nullptr) {
            return unavailable(std::string("avahi-daemon cannot be reached (") + avahi_strerror(error) + ")");
        }
        // A lambda without captures converts to Avahi's C callback type; `self` carries the
        // `Browse` back in.
        const auto found = [](AvahiServiceBrowser* /*browser*/, AvahiIfIndex interface,
                              AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                              const char* serviceType, const char* domain, AvahiLookupResultFlags /*flags*/,
                              void* self) {
            static_cast<Browse*>(self)->browsed(interface, protocol, event, name, serviceType, domain);
        };
        browser_ =
            avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, std::string(type).c_str(),
                                      nullptr, AvahiLookupFlags{}, found, this);
        if (browser_ == nullptr) {
            return unavailable(avahi_strerror(avahi_client_errno(client_)));
        }
        // Each wait runs one poll iteration of at most the time left: with a 3000 ms timeout,
        // after 1200 ms of iterations the next one may block 1800 ms. A nonzero return means the
        // poll quit or failed, and ends the browse with what was gathered.
        return progress_.complete(timeout, [this](std::chrono::milliseconds left) {
            return avahi_simple_poll_iterate(poll_, static_cast<int>(left.count())) == 0;
        });
    }

private:
    void browsed(AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                 const char* serviceType, const char* domain) {
        switch (event) {
        case AVAHI_BROWSER_NEW: {
            const auto resolved = [](AvahiServiceResolver* resolver, AvahiIfIndex where,
                                     AvahiProtocol /*family*/, AvahiResolverEvent what, const char* instance,
                                     const char* /*type*/, const char* /*domain*/, const char* host,
                                     const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                                     AvahiLookupResultFlags /*flags*/, void* self) {
                static_cast<Browse*>(self)->resolved(where, what, instance, host, address, port, txt);
                // Freed after its first callback, so each resolver gives at most one answer.
                avahi_service_resolver_free(resolver);
            };
            // The instance is resolved on the interface and protocol it was seen on. The count
            // rises only when a resolver was actually made, so one that failed to start cannot
            // hold the browse open.
            if (avahi_service_resolver_new(client_, interface, protocol, name, serviceType, domain,
                                           AVAHI_PROTO_UNSPEC, AvahiLookupFlags{}, resolved,
                                           this) != nullptr) {
                ++progress_.pendingResolves;
            }
            break;
        }
        case AVAHI_BROWSER_ALL_FOR_NOW:
            progress_.allForNow = true;
            break;
        case AVAHI_BROWSER_FAILURE:
            progress_.failure = avahi_strerror(avahi_client_errno(client_));
            break;
        default:
            break;
        }
    }

    void resolved(AvahiIfIndex interface, AvahiResolverEvent event, const char* name, const char* host,
                  const AvahiAddress* address, uint16_t port, AvahiStringList* txt) {
        // The count drops before the event is checked, so a failed resolve also counts as settled.
        --progress_.pendingResolves;
        if (event != AVAHI_RESOLVER_FOUND) {
            return; // gone again, or not answering: not a daemon to show
        }
        ResolvedService answer{.name = name, .hostName = host, .address = {}, .port = port, .txt = {}};
        char text[AVAHI_ADDRESS_STR_MAX];
        avahi_address_snprint(text, sizeof text, address);
        answer.address = text;
        // A link-local IPv6 address is reachable only through its interface.
        if (address->proto == AVAHI_PROTO_INET6 && answer.address.starts_with("fe80:")) {
            char interfaceName[IF_NAMESIZE];
            if (::if_indextoname(static_cast<unsigned>(interface), interfaceName) != nullptr) {
                answer.address += std::string("%") + interfaceName;
            }
        }
        for (AvahiStringList* entry = txt; entry != nullptr; entry = avahi_string_list_get_next(entry)) {
            char* key = nullptr;
            char* value = nullptr;
            // A zero return means `key` and `value` were allocated here and must be freed. A null
            // `value` is stored as an empty string.
            if (avahi_string_list_get_pair(entry, &key, &value, nullptr) == 0) {
                answer.txt.emplace_back(key, value != nullptr ? value : "");
                avahi_free(key);
                avahi_free(value);
            }
        }
        progress_.answers.push_back(std::move(answer));
    }

    AvahiSimplePoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiServiceBrowser* browser_ = nullptr;
    BrowseProgress progress_;
};

} // namespace

std::expected<std::vector<ResolvedService>, RemoteError>
AvahiBrowser::browse(std::string_view type, std::chrono::milliseconds timeout) {
    // Each call builds a fresh `Browse`, so no client or poll is shared between browses.
    Browse browse;
    return browse.run(type, timeout);
}

} // namespace lumivane::remote
