// GoogleTest's main with an application object: the code under test uses Qt's event loop,
// timers and network access, which need one on the main thread.

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
