/*
 * Tests SettingsWindowPresenter against a fake presence, recording each `attempted` signal's
 * outcome in order. present(n) makes at most n + 1 attempts, a retry delay apart, and stops at the
 * first attempt that finds a normal window titled exactly "Lumivane Server". The fixture connects
 * the signal before any present call, so no attempt goes unrecorded. When an open-window action is
 * set, it runs ahead of each attempt's search.
 */
#include "SettingsWindowPresenter.h"

#include "UiFixture.h"

#include <QWidget>
#include <vector>

namespace lumivane {
namespace {

using namespace std::chrono_literals;
using testing::processEventsFor;

class SettingsWindowPresenterTest : public ::testing::Test {
protected:
    SettingsWindowPresenterTest() {
        QObject::connect(&presenter, &ui::SettingsWindowPresenter::attempted,
                         [this](bool presented) { outcomes.push_back(presented); });
    }

    // Waits for `expected` attempts, then three retry periods more to see that none follows.
    void waitForAttempts(int expected) {
        // Waits up to two seconds for the count; the return value is ignored because the EXPECT on
        // outcomes reports any shortfall.
        testing::processEventsUntil([&] { return std::ssize(outcomes) >= expected; }, 2s);
        processEventsFor(3 * ui::SettingsWindowPresenter::retryDelay);
    }

    std::shared_ptr<testing::FakePresence> presence =
        std::make_shared<testing::FakePresence>(ActivationPolicy::accessory);
    ui::SettingsWindowPresenter presenter{presence};
    // Whether each attempt found the window, in order.
    std::vector<bool> outcomes;
};

TEST_F(SettingsWindowPresenterTest, GivesUpAfterTheBudgetWithoutAWindow) {
    presenter.present(10);
    // A budget of 10 gives eleven attempts: the first plus ten retries.
    waitForAttempts(11);
    EXPECT_EQ(outcomes, std::vector<bool>(11, false));
    // The presence starts as accessory; presenting leaves it regular even though no window was
    // found.
    EXPECT_EQ(presence->policy, ActivationPolicy::regular);
}

TEST_F(SettingsWindowPresenterTest, BudgetZeroMakesOneAttempt) {
    presenter.present(0);
    waitForAttempts(1);
    EXPECT_EQ(outcomes, std::vector<bool>{false});
}

TEST_F(SettingsWindowPresenterTest, AnOpenWindowIsTakenAtTheFirstAttempt) {
    QWidget window;
    window.setWindowTitle("Lumivane Server");
    presenter.setOpenWindowAction([&window] { window.show(); });
    presenter.present(10);
    waitForAttempts(1);
    EXPECT_EQ(outcomes, std::vector<bool>{true});
}

TEST_F(SettingsWindowPresenterTest, AWindowThatAppearsLaterEndsTheRetries) {
    QWidget window;
    window.setWindowTitle("Lumivane Server");
    presenter.setOpenWindowAction([this, &window] {
        // Three failures are already recorded when the fourth attempt's action runs, so the window
        // appears in time for that attempt to find it.
        if (outcomes.size() == 3) {
            window.show();
        }
    });
    presenter.present(10);
    waitForAttempts(4);
    EXPECT_EQ(outcomes, (std::vector<bool>{false, false, false, true}));
}

// Neither a tool window with the exact title nor a normal window whose title has a trailing space
// is taken.
TEST_F(SettingsWindowPresenterTest, OnlyANormalWindowWithTheExactTitleCounts) {
    QWidget panel(nullptr, Qt::Tool);
    panel.setWindowTitle("Lumivane Server");
    panel.show();
    QWidget other;
    other.setWindowTitle("Lumivane Server ");
    other.show();
    presenter.present(0);
    waitForAttempts(1);
    EXPECT_EQ(outcomes, std::vector<bool>{false});
}

} // namespace
} // namespace lumivane
