/*
 * Keeps one DNS-SD service registration in line with the latest wanted registration, on a thread
 * of its own. publish, updateText and withdraw only store the wanted state under the lock and
 * write a byte to a pipe. run copies that state, reconciles the live registration with it, then
 * polls the pipe and the responder's socket. Replies are processed on that thread: a name conflict
 * leads to a fresh registration under the next alternative name, and any other error drops the
 * registration and sets a retry after retryInterval. The destructor sets stopping_, wakes the
 * thread and joins it before closing the pipe.
 */
#include "lumivane/daemon/discovery/DnsSdAdvertisementBackend.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <dns_sd.h>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace lumivane::daemon::discovery {

namespace {

// A TXT record in the wire form DNSServiceRegister and DNSServiceUpdateRecord take.
class TxtRecord {
public:
    // An entry whose value is longer than 255 bytes is left out, because a TXT entry's length must
    // fit in one byte. An empty map gives a record with no entries.
    explicit TxtRecord(const TxtEntries& entries) {
        TXTRecordCreate(&record_, 0, nullptr);
        for (const auto& [key, value] : entries) {
            if (value.size() <= UCHAR_MAX) {
                TXTRecordSetValue(&record_, key.c_str(), static_cast<std::uint8_t>(value.size()),
                                  value.data());
            }
        }
    }
    // Copies are deleted because the destructor frees the record's buffer, and a copy would free
    // it a second time.
    TxtRecord(const TxtRecord&) = delete;
    TxtRecord& operator=(const TxtRecord&) = delete;
    ~TxtRecord() { TXTRecordDeallocate(&record_); }

    std::uint16_t length() const { return TXTRecordGetLength(&record_); }
    const void* bytes() const { return TXTRecordGetBytesPtr(&record_); }

private:
    TXTRecordRef record_{};
};

std::string responderError(int error) {
    return "the DNS-SD responder cannot be reached (error " + std::to_string(error) + ")";
}

} // namespace

DnsSdAdvertisementBackend::DnsSdAdvertisementBackend(Listener& listener,
                                                     std::chrono::milliseconds retryInterval)
    : listener_(listener), retryInterval_(retryInterval) {
    int fds[2];
    // O_NONBLOCK keeps wake() from blocking when the pipe is full, and lets run drain it in a loop
    // until read fails. O_CLOEXEC keeps both ends out of child processes.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot make the advertiser's wake-up pipe");
    }
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    // The thread starts last, once both pipe ends are set, because run uses them at once.
    thread_ = std::thread([this] { run(); });
}

// stopping_ is set under the lock so run sees it on its next pass. The join comes before the pipe
// is closed, because run still polls it.
DnsSdAdvertisementBackend::~DnsSdAdvertisementBackend() {
    {
        const std::lock_guard guard(lock);
        stopping_ = true;
    }
    wake();
    thread_.join();
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

void DnsSdAdvertisementBackend::publish(const ServiceRegistration& registration) {
    {
        const std::lock_guard guard(lock);
        wanted_ = registration;
    }
    wake();
}

// With no wanted registration the TXT change is dropped, not kept for a later publish.
void DnsSdAdvertisementBackend::updateText(const TxtEntries& txt) {
    {
        const std::lock_guard guard(lock);
        if (!wanted_) {
            return;
        }
        wanted_->txt = txt;
    }
    wake();
}

void DnsSdAdvertisementBackend::withdraw() {
    {
        const std::lock_guard guard(lock);
        wanted_.reset();
    }
    wake();
}

void DnsSdAdvertisementBackend::wake() {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const auto written = ::write(wakeWrite_, &byte, 1);
}

void DnsSdAdvertisementBackend::run() {
    while (true) {
        std::optional<ServiceRegistration> wanted;
        {
            const std::lock_guard guard(lock);
            if (stopping_) {
                break;
            }
            // The copy is taken under the lock so that reconcile can run without it while callers
            // change wanted_.
            wanted = wanted_;
        }
        reconcile(wanted);

        pollfd fds[2] = {{.fd = wakeRead_, .events = POLLIN, .revents = 0},
                         {.fd = reference_ != nullptr ? DNSServiceRefSockFD(reference_) : -1,
                          .events = POLLIN,
                          .revents = 0}};
        // poll waits without limit unless a wanted registration has no live one, in which case it
        // wakes at retryAt_. For example, 1.2 ms left rounds up to 2, and a time already passed
        // gives 0.
        int timeout = -1;
        if (wanted && reference_ == nullptr) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(retryAt_ - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        // EINTR just goes round again; any other poll failure ends the thread, which then
        // deallocates.
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            char drained[64];
            // The pipe is non-blocking, so this ends once it is empty; one pass takes every
            // wake-up written since the last.
            while (::read(wakeRead_, drained, sizeof drained) > 0) {
            }
        }
        if (reference_ != nullptr && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            // This call invokes registered on this thread, which may set reportedError_. An error
            // reported that way takes priority over the call's own result.
            const DNSServiceErrorType error = DNSServiceProcessResult(reference_);
            const int reported = reportedError_ != kDNSServiceErr_NoError ? reportedError_ : error;
            if (reported == kDNSServiceErr_NameConflict) {
                // Registered again at once under the next name.
                deallocate();
                // For example, "Desk" becomes "Desk #2", then "Desk #3", and reconcile tries it on
                // the next pass.
                name_ = alternativeServiceName(name_);
            } else if (reported != kDNSServiceErr_NoError) {
                // The responder went away (restarted, or stopped): register again later.
                deallocate();
                listener_.responderUnavailable(responderError(reported));
                retryAt_ = std::chrono::steady_clock::now() + retryInterval_;
            }
        }
    }
    // The registration goes with the thread.
    deallocate();
}

// No wanted registration drops the live one. A change of name, type or port drops it and registers
// afresh. A TXT-only change is updated in place. A fresh registration waits until retryAt_.
void DnsSdAdvertisementBackend::reconcile(const std::optional<ServiceRegistration>& wanted) {
    if (!wanted) {
        deallocate();
        return;
    }
    if (reference_ != nullptr && registeredAs_ &&
        (registeredAs_->name != wanted->name || registeredAs_->type != wanted->type ||
         registeredAs_->port != wanted->port)) {
        deallocate();
    }
    // name_ is the name actually tried, which may carry a " #n" suffix after conflicts. It is
    // reset only when a different base name is asked for, so later passes keep the suffix reached
    // so far.
    if (wantedName_ != wanted->name) {
        wantedName_ = wanted->name;
        name_ = wanted->name;
    }
    if (reference_ != nullptr) {
        if (registeredAs_->txt != wanted->txt) {
            const TxtRecord txt(wanted->txt);
            // A null record names the service's own TXT record.
            const auto error = DNSServiceUpdateRecord(reference_, nullptr, 0, txt.length(), txt.bytes(), 0);
            if (error == kDNSServiceErr_NoError) {
                registeredAs_->txt = wanted->txt;
            } else {
                deallocate(); // registered afresh below, with the new record
            }
        }
        if (reference_ != nullptr) {
            return;
        }
    }
    // Still inside the retry interval after a failure; poll's timeout brings the thread back at
    // retryAt_.
    if (std::chrono::steady_clock::now() < retryAt_) {
        return;
    }
    const TxtRecord txt(wanted->txt);
    // A captureless lambda converts to the plain function pointer the C API takes; `this` is
    // passed as the context pointer.
    const auto callback = [](DNSServiceRef reference, DNSServiceFlags flags, DNSServiceErrorType error,
                             const char* name, const char* /*type*/, const char* /*domain*/, void* self) {
        registered(reference, flags, error, name, self);
    };
    // Without kDNSServiceFlagsNoAutoRename the responder picks the alternative name itself.
    const auto error =
        DNSServiceRegister(&reference_, 0, kDNSServiceInterfaceIndexAny, name_.c_str(), wanted->type.c_str(),
                           nullptr, nullptr, htons(wanted->port), txt.length(), txt.bytes(), callback, this);
    // reference_ is set back to null so that deallocate and poll treat the registration as absent.
    if (error == kDNSServiceErr_NameConflict) {
        reference_ = nullptr;
        name_ = alternativeServiceName(name_);
        wake(); // the next pass tries the next name
        return;
    }
    if (error != kDNSServiceErr_NoError) {
        reference_ = nullptr;
        listener_.responderUnavailable(responderError(error));
        retryAt_ = std::chrono::steady_clock::now() + retryInterval_;
        return;
    }
    // The outcome arrives later through registered. Clearing reportedError_ keeps an earlier
    // registration's error from applying to this one.
    reportedError_ = kDNSServiceErr_NoError;
    registeredAs_ = wanted;
}

// Runs inside DNSServiceProcessResult on the backend's thread, so reportedError_ needs no lock.
// Success goes to the listener with an empty host name, and an error is left for run to act on.
void DnsSdAdvertisementBackend::registered(DNSServiceRef /*reference*/, unsigned /*flags*/, int error,
                                           const char* name, void* self) {
    auto& backend = *static_cast<DnsSdAdvertisementBackend*>(self);
    if (error == kDNSServiceErr_NoError) {
        // mDNSResponder publishes the host under the name the system gave it.
        backend.listener_.advertised(name, {});
    } else {
        backend.reportedError_ = error;
    }
}

// With no live registration this only clears registeredAs_. Every path that drops a registration
// goes through here.
void DnsSdAdvertisementBackend::deallocate() {
    if (reference_ != nullptr) {
        DNSServiceRefDeallocate(reference_);
        reference_ = nullptr;
    }
    registeredAs_.reset();
}

} // namespace lumivane::daemon::discovery
