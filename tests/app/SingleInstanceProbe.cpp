// lvs-app-single-instance-probe <runtime folder> <user settings file>
//
// A copy of the application's start-up without its windows: it runs the delegate's launch
// against the given runtime folder and prints what became of it, one line each:
//   "secondary"            another copy runs and was asked to open its settings; this one ends
//   "primary"              this copy stays, until it is asked to open its settings:
//   "open-settings <n>"    the presenter was called with n retries; then it ends (status 0)
// A primary that hears nothing ends with status 3 after 20 seconds.

#include "AppDelegate.h"
#include "FakeShell.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    using namespace lumivane;
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <runtime folder> <user settings file>\n", argv[0]);
        return 2;
    }
    const ApplicationShell shell{std::make_shared<testing::FakePresence>(),
                                 std::make_shared<testing::FakeWindows>(), [](int retries) {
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
