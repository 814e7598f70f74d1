#pragma once

#include "lumivane/daemon/actions/ActionPorts.h"
#include "lumivane/daemon/link/ActionLinkWire.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace lumivane::daemon::link {

struct ActionLinkClientSettings {
    std::filesystem::path socketPath;
    // An action whose reply has not come after this fails as "service unavailable". Longer
    // than the slowest action (a lock may take half a minute), so that only a stuck privileged
    // part reaches it.
    std::chrono::milliseconds replyTimeout{60000};
    // The wait before connecting again after the link broke or could not be made.
    std::chrono::milliseconds reconnectDelay{1000};
    std::function<void(const std::string&)> log;
};

// The network side of the link between the daemon's parts: action ports whose actions are
// carried out by the privileged part (ActionLinkServer) and whose reads answer from the last
// state it sent, without waiting. A thread of its own connects, reads, and connects again
// after the link breaks. While there is no link, actions fail at once with
// serviceUnavailable, and the reads answer as after a fresh start (no hold, nothing pending,
// no battery reading) until the privileged part says otherwise.
class ActionLinkClient final : public actions::UserSessionActions,
                               public actions::KeepAwakeControl,
                               public actions::PowerControl,
                               public actions::BatterySource {
public:
    explicit ActionLinkClient(ActionLinkClientSettings settings);
    ActionLinkClient(const ActionLinkClient&) = delete;
    ActionLinkClient& operator=(const ActionLinkClient&) = delete;
    // Closes the link; actions still waiting fail as "service unavailable".
    ~ActionLinkClient() override;

    actions::ActionPorts ports() { return {*this, *this, *this, *this}; }

    // True while a link is up and the privileged part has sent its state.
    bool connected() const;

    actions::ActionResult<> lockScreen() override;
    actions::ActionResult<> pressMediaKey(MediaKey key) override;
    actions::ActionResult<KeepAwakeInfo> apply(const KeepAwakeDurationMode& mode) override;
    KeepAwakeInfo current() override;
    actions::ActionResult<std::optional<actions::PendingPowerAction>>
    request(PowerAction action, std::chrono::seconds delay) override;
    std::optional<actions::PendingPowerAction> pending() override;
    actions::ActionResult<bool> cancel() override;
    std::optional<BatteryInfo> battery() override;

private:
    struct Waiting;

    // Sends the operation and waits for its reply, or for the timeout or a broken link.
    actions::ActionResult<ReplyValue> call(const Operation& operation);
    void run();
    // Reads messages until the link breaks or stop; gives why it ended, for the log.
    std::string serve(int socket);
    void disconnected();
    LinkState state() const;

    const ActionLinkClientSettings settings_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    int socket_ = -1;                                          // guarded by lock_; -1 without a link
    std::uint64_t linkNumber_ = 0;                             // guarded by lock_; counts the links made
    bool haveState_ = false;                                   // guarded by lock_
    bool stopping_ = false;                                    // guarded by lock_
    LinkState state_;                                          // guarded by lock_
    std::int64_t nextId_ = 1;                                  // guarded by lock_
    std::map<std::int64_t, std::shared_ptr<Waiting>> waiting_; // guarded by lock_
    // Held while a frame is written, and by the reading thread while it closes the socket, so
    // that no writer ever writes to a descriptor closed (and perhaps reused) under it.
    std::mutex writeLock_;
    std::thread thread_;
};

} // namespace lumivane::daemon::link
