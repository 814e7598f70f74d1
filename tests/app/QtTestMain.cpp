// GoogleTest's main with an application object: the code under test uses Qt's event loop,
// timers and network access, which need one on the main thread.

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // Loops the tests stopped and replies they let go end on the event loop's next passes, as
    // they would in the application; a short last run lets them, so that a leak checker does
    // not count their coroutine frames and objects as lost.
    QTimer::singleShot(100, &application, &QCoreApplication::quit);
    application.exec();
    return status;
}
