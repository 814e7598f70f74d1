// GoogleTest's main with a widget application: the pages under test are real widgets, drawn
// on Qt's offscreen platform unless the test's environment chooses another.

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Also when the test is only listed, outside of its test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
