// lvs-app-single-instance-probe <runtime folder> <user settings file>
//
// A copy of the application's start-up without its windows: it runs the delegate's launch
// against the given runtime folder and prints what became of it, one line each:
//   "secondary"            another copy runs and was asked to open its settings; this one ends
//   "primary"              this copy stays, until it is asked to open its settings:
//   "open-settings <n>"    the presenter was called with n retries; then it ends (status 0)
// A primary that hears nothing ends with status 3 after 20 seconds.

#include "AppDelegate.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

using namespace lumivane;

class NoPresence final : public ApplicationPresence {
public:
    ActivationPolicy activationPolicy() const override { return policy_; }
    void setActivationPolicy(ActivationPolicy policy) override { policy_ = policy; }

private:
    ActivationPolicy policy_ = ActivationPolicy::regular;
};

class NoWindows final : public SettingsWindowQuery {
public:
    bool hasVisibleSettingsWindow() const override { return false; }
};

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <runtime folder> <user settings file>\n", argv[0]);
        return 2;
    }
    const ApplicationShell shell{std::make_shared<NoPresence>(), std::make_shared<NoWindows>(),
                                 [](int retries) {
                                     std::printf("open-settings %d\n", retries);
                                     std::fflush(stdout);
                                     QCoreApplication::exit(0);
                                 }};
    AppDelegate delegate(shell, argv[2], QString::fromLocal8Bit(argv[1]));
    if (!delegate.applicationDidFinishLaunching()) {
        say("secondary");
        return 0;
    }
    say("primary");
    QTimer::singleShot(20000, [] { QCoreApplication::exit(3); });
    return QCoreApplication::exec();
}
