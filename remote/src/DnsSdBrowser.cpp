/*
 * Browses DNS-SD for one service type and turns every instance found into resolved answers
 * carrying host name, port, TXT entries and numeric address, all within one timeout.
 * DnsSdBrowser::browse builds a fresh Browse, whose run starts DNSServiceBrowse and hands a poll
 * step to BrowseProgress::complete along with the timeout. The browse callback starts a
 * DNSServiceResolve for each added instance. The resolve callback appends answers to the shared
 * BrowseProgress. Each poll step waits on the browser's socket and on every unfinished resolve's
 * socket, then lets DNSServiceProcessResult run the callbacks on the same thread.
 */
#include "lumivane/remote/DnsSdBrowser.h"

#include <algorithm>
#include <arpa/inet.h>
#include <dns_sd.h>
#include <list>
#include <netdb.h>
#include <poll.h>
#include <vector>

namespace lumivane::remote {

namespace {

// The addresses the host's resolver gives for `host`, numeric.
std::vector<std::string> addressesOf(const std::string& host) {
    // AF_UNSPEC asks for both IPv4 and IPv6 addresses; fixing the socket type keeps getaddrinfo
    // from repeating each address once per socket type.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<std::string> addresses;
    // A lookup failure gives an empty list, and the caller then reports the instance without an
    // address; nothing was allocated, so nothing is freed.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
        return addresses;
    }
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        char text[NI_MAXHOST];
        // NI_NUMERICHOST yields the address as text rather than a name; an entry that cannot be
        // printed is skipped rather than failing the whole list.
        if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) ==
            0) {
            addresses.emplace_back(text);
        }
    }
    ::freeaddrinfo(found);
    return addresses;
}

// Splits a TXT record into key/value pairs in record order; the 256-byte key buffer covers the
// longest key a TXT entry can hold, and an item that fails to parse is left out.
TxtEntries entriesOf(std::uint16_t length, const unsigned char* record) {
    TxtEntries entries;
    const std::uint16_t count = TXTRecordGetCount(length, record);
    for (std::uint16_t index = 0; index < count; ++index) {
        char key[256];
        std::uint8_t valueLength = 0;
        const void* value = nullptr;
        if (TXTRecordGetItemAtIndex(length, record, index, sizeof key, key, &valueLength, &value) ==
            kDNSServiceErr_NoError) {
            // A key with no '=' comes back with a null value and an empty one with length 0; both
            // become an empty string here.
            entries.emplace_back(key, value != nullptr
                                          ? std::string(static_cast<const char*>(value), valueLength)
                                          : std::string());
        }
    }
    return entries;
}

// Owns the browse reference and every resolve reference, and releases them on destruction; copying
// is deleted because the C callbacks hold `this` and pointers into its lists.
class Browse {
public:
    Browse() = default;
    Browse(const Browse&) = delete;
    Browse& operator=(const Browse&) = delete;
    ~Browse() {
        for (auto& resolve : resolves_) {
            if (resolve.reference != nullptr) {
                DNSServiceRefDeallocate(resolve.reference);
            }
        }
        if (browser_ != nullptr) {
            DNSServiceRefDeallocate(browser_);
        }
    }

    std::expected<std::vector<ResolvedService>, RemoteError> run(std::string_view type,
                                                                 std::chrono::milliseconds timeout) {
        // A captureless lambda converts to the plain function pointer the C API needs; the context
        // argument carries `this` back to the member function.
        const auto browsed = [](DNSServiceRef, DNSServiceFlags flags, uint32_t interface,
                                DNSServiceErrorType error, const char* name, const char* serviceType,
                                const char* domain, void* self) {
            static_cast<Browse*>(self)->browsed(flags, interface, error, name, serviceType, domain);
        };
        const auto error = DNSServiceBrowse(&browser_, 0, kDNSServiceInterfaceIndexAny,
                                            std::string(type).c_str(), nullptr, browsed, this);
        if (error != kDNSServiceErr_NoError) {
            // Cleared so that the destructor does not deallocate a reference the failed call never
            // set up.
            browser_ = nullptr;
            return std::unexpected(browsingFailed("the DNS-SD responder cannot be reached (error " +
                                                  std::to_string(error) + ")"));
        }
        return progress_.complete(timeout, [this](std::chrono::milliseconds left) {
            // The fds and references vectors are parallel, and index 0 is always the browser;
            // resolves already done, or never started, are not polled.
            std::vector<pollfd> fds{{.fd = DNSServiceRefSockFD(browser_), .events = POLLIN, .revents = 0}};
            std::vector<DNSServiceRef> references{browser_};
            for (const auto& resolve : resolves_) {
                if (resolve.reference != nullptr && !resolve.done) {
                    fds.push_back(
                        {.fd = DNSServiceRefSockFD(resolve.reference), .events = POLLIN, .revents = 0});
                    references.push_back(resolve.reference);
                }
            }
            // A poll timeout (0) or error (-1) ends this round without processing anything.
            if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) {
                return true;
            }
            // POLLHUP and POLLERR are handled like input so that a closed socket is processed and
            // its error surfaces; only the browser's failure (index 0) is recorded as a failure of
            // the whole browse.
            for (std::size_t index = 0; index < fds.size(); ++index) {
                if ((fds[index].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                    DNSServiceProcessResult(references[index]) != kDNSServiceErr_NoError && index == 0) {
                    progress_.failure = "the DNS-SD responder went away";
                }
            }
            return true;
        });
    }

private:
    // One instance being resolved; `done` is set once it answers or fails to start, which takes
    // its socket out of polling.
    struct Resolve {
        std::string name;
        DNSServiceRef reference = nullptr;
        bool done = false;
    };

    void browsed(DNSServiceFlags flags, uint32_t interface, DNSServiceErrorType error, const char* name,
                 const char* serviceType, const char* domain) {
        // On a browse error the add flag is ignored and allForNow keeps its previous value.
        if (error != kDNSServiceErr_NoError) {
            progress_.failure = "browsing failed (error " + std::to_string(error) + ")";
            return;
        }
        // Only additions start a resolve; a removal just updates allForNow. An instance seen on
        // two interfaces gets two resolves, and daemonsOf merges their answers later.
        if ((flags & kDNSServiceFlagsAdd) != 0) {
            auto& resolve = resolves_.emplace_back(Resolve{.name = name});
            const auto resolved = [](DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType failed,
                                     const char* /*fullName*/, const char* host, uint16_t port,
                                     uint16_t txtLength, const unsigned char* txt, void* context) {
                auto& [browse, entry] = *static_cast<std::pair<Browse*, Resolve*>*>(context);
                browse->resolved(*entry, failed, host, ntohs(port), txtLength, txt);
            };
            // The context pair lives in a list so that the pointer given to DNSServiceResolve
            // stays valid as more contexts are added.
            contexts_.emplace_back(this, &resolve);
            if (DNSServiceResolve(&resolve.reference, 0, interface, name, serviceType, domain, resolved,
                                  &contexts_.back()) == kDNSServiceErr_NoError) {
                // pendingResolves counts resolves started but not yet answered; a resolve that
                // cannot start is marked done without being counted, so it is never polled.
                ++progress_.pendingResolves;
            } else {
                resolve.reference = nullptr;
                resolve.done = true;
            }
        }
        // A clear MoreComing flag means the responder has delivered everything it has for now.
        progress_.allForNow = (flags & kDNSServiceFlagsMoreComing) == 0;
    }

    void resolved(Resolve& resolve, DNSServiceErrorType error, const char* host, std::uint16_t port,
                  std::uint16_t txtLength, const unsigned char* txt) {
        // The guard keeps a second answer on the same resolve from decrementing pendingResolves
        // again.
        if (!resolve.done) {
            resolve.done = true;
            --progress_.pendingResolves;
        }
        // A failed resolve still counts as finished but adds no answer.
        if (error != kDNSServiceErr_NoError) {
            return;
        }
        std::string hostName = host;
        // DNS-SD host names are fully qualified, for example "host.local." becomes "host.local".
        if (hostName.ends_with('.')) {
            hostName.pop_back();
        }
        // The address lookup runs synchronously inside this callback, outside the poll timeout.
        const auto addresses = addressesOf(hostName);
        ResolvedService answer{.name = resolve.name,
                               .hostName = hostName,
                               .address = {},
                               .port = port,
                               .txt = entriesOf(txtLength, txt)};
        // With no address the instance still gets one answer with an empty address; otherwise it
        // gets one answer per address, so two addresses give two answers that share name, host,
        // port and TXT.
        if (addresses.empty()) {
            progress_.answers.push_back(answer);
        }
        for (const auto& address : addresses) {
            answer.address = address;
            progress_.answers.push_back(answer);
        }
    }

    DNSServiceRef browser_ = nullptr;
    // Lists: the callbacks hold pointers into them.
    std::list<Resolve> resolves_;
    std::list<std::pair<Browse*, Resolve*>> contexts_;
    BrowseProgress progress_;
};

} // namespace

// Each call browses with its own Browse, so all DNS-SD references are released before it returns.
std::expected<std::vector<ResolvedService>, RemoteError>
DnsSdBrowser::browse(std::string_view type, std::chrono::milliseconds timeout) {
    Browse browse;
    return browse.run(type, timeout);
}

} // namespace lumivane::remote
