// GoogleTest's main with a widget application: the pages under test are real widgets, drawn
// on Qt's offscreen platform unless the test's environment chooses another.

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Also when the test is only listed, outside of its test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // Loops the tests stopped and replies they let go end on the event loop's next passes, as
    // they would in the application; a short last run lets them, so that a leak checker does
    // not count their coroutine frames and objects as lost.
    QTimer::singleShot(100, &application, &QApplication::quit);
    application.exec();
    return status;
}
