#include "SettingsWindowPresenter.h"

#include "UiFixture.h"

#include <QWidget>

namespace lumivane {
namespace {

using namespace std::chrono_literals;
using testing::processEventsFor;

class SettingsWindowPresenterTest : public ::testing::Test {
protected:
    SettingsWindowPresenterTest() {
        QObject::connect(&presenter, &ui::SettingsWindowPresenter::attempted, [this](bool presented) {
            ++attempts;
            lastPresented = presented;
        });
    }

    // Waits for `expected` attempts, then three retry periods more to see that none follows.
    void waitForAttempts(int expected) {
        testing::processEventsUntil([&] { return attempts >= expected; }, 2s);
        processEventsFor(3 * ui::SettingsWindowPresenter::retryDelay);
    }

    std::shared_ptr<testing::NoPresence> presence = std::make_shared<testing::NoPresence>();
    ui::SettingsWindowPresenter presenter{presence};
    int attempts = 0;
    bool lastPresented = false;
};

TEST_F(SettingsWindowPresenterTest, GivesUpAfterTheBudgetWithoutAWindow) {
    presenter.present(10);
    waitForAttempts(11);
    EXPECT_EQ(attempts, 11);
    EXPECT_FALSE(lastPresented);
    EXPECT_EQ(presence->policy, ActivationPolicy::regular);
}

TEST_F(SettingsWindowPresenterTest, BudgetZeroMakesOneAttempt) {
    presenter.present(0);
    waitForAttempts(1);
    EXPECT_EQ(attempts, 1);
}

TEST_F(SettingsWindowPresenterTest, AnOpenWindowIsTakenAtTheFirstAttempt) {
    QWidget window;
    window.setWindowTitle("Lumivane Server");
    presenter.setOpenWindowAction([&window] { window.show(); });
    presenter.present(10);
    waitForAttempts(1);
    EXPECT_EQ(attempts, 1);
    EXPECT_TRUE(lastPresented);
}

TEST_F(SettingsWindowPresenterTest, AWindowThatAppearsLaterEndsTheRetries) {
    QWidget window;
    window.setWindowTitle("Lumivane Server");
    presenter.setOpenWindowAction([this, &window] {
        if (attempts == 3) {
            window.show();
        }
    });
    presenter.present(10);
    waitForAttempts(4);
    EXPECT_EQ(attempts, 4);
    EXPECT_TRUE(lastPresented);
}

TEST_F(SettingsWindowPresenterTest, OnlyANormalWindowWithTheExactTitleCounts) {
    QWidget panel(nullptr, Qt::Tool);
    panel.setWindowTitle("Lumivane Server");
    panel.show();
    QWidget other;
    other.setWindowTitle("Lumivane Server ");
    other.show();
    presenter.present(0);
    EXPECT_FALSE(lastPresented);
}

} // namespace
} // namespace lumivane
