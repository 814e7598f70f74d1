/*
 * Tests the battery reading cache and the parsing of `pmset -g batt` output. A counting reader
 * stands in for the real one, so each test can tell from the returned value which read produced
 * it. An injected clock moves the cache through its maximum age, and a gate holds a read open to
 * show what a concurrent caller gets. A parameterized suite feeds captured pmset outputs through
 * batteryFromPmset.
 */
#include "lumivane/daemon/actions/CachedBatterySource.h"
#include "lumivane/daemon/macos/PmsetBatteryReader.h"

#include <future>
#include <gtest/gtest.h>

namespace lumivane::daemon::actions {
namespace {

using namespace std::chrono_literals;

// Expected whenever the output shows no internal battery: first field false, the other three
// empty.
const BatteryInfo noBattery{false, std::nullopt, std::nullopt, std::nullopt};

// Each read returns the running count of reads as its second field, so a result names the read it
// came from: the first gives 1, the second 2.
class CountingReader : public BatteryReader {
public:
    BatteryInfo read() override {
        ++reads;
        // A default shared_future is not valid, so reads block only when a test has set a gate.
        if (gate.valid()) {
            gate.wait();
        }
        return {true, reads.load(), false, true};
    }
    std::atomic<int> reads{0};
    std::shared_future<void> gate;
};

// Maximum age 5 s with an injected clock: the reading taken at the start is still served 4 s
// later, and at exactly 5 s it has expired, so a second read happens.
TEST(CachedBatterySource, ReadsOnDemandAndKeepsAReadingForItsMaximumAge) {
    CountingReader reader;
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    CachedBatterySource source(reader, 5s, [&] { return now; });
    EXPECT_EQ(source.battery(), (BatteryInfo{true, 1, false, true}));
    now += 4s;
    EXPECT_EQ(source.battery(), (BatteryInfo{true, 1, false, true}));
    now += 1s;
    EXPECT_EQ(source.battery(), (BatteryInfo{true, 2, false, true}));
    EXPECT_EQ(reader.reads, 2);
}

TEST(CachedBatterySource, ARequestDuringAReadingGetsTheOneBeforeWithoutWaiting) {
    CountingReader reader;
    std::promise<void> open;
    reader.gate = open.get_future().share();
    // A zero maximum age means every call would want a fresh reading, which isolates the behaviour
    // while one is in progress.
    CachedBatterySource source(reader, 0ms);
    auto first = std::async(std::launch::async, [&] { return source.battery(); });
    // Spin until the first call is inside read and blocked on the gate, so the next call surely
    // overlaps it.
    while (reader.reads == 0) {
        std::this_thread::yield();
    }
    // The overlapping call returns at once with the previous reading; as none has finished yet,
    // that is nullopt, and it does not start a second read.
    EXPECT_EQ(source.battery(), std::nullopt) << "none before the first reading has completed";
    open.set_value();
    // Once the gate opens, the first caller gets the result of read 1.
    EXPECT_EQ(first.get(), (BatteryInfo{true, 1, false, true}));
}

struct PmsetCase {
    std::string name;
    std::string output;
    BatteryInfo expected;
};

// Lets googletest print a case by its name in failure messages instead of dumping its bytes.
void PrintTo(const PmsetCase& pmsetCase, std::ostream* stream) {
    *stream << pmsetCase.name;
}

class PmsetBatteryOutput : public ::testing::TestWithParam<PmsetCase> {};

// Each case's name also names its test, through the lambda that ends the instantiation.
TEST_P(PmsetBatteryOutput, GivesTheBatteryAsTheToolDescribesIt) {
    EXPECT_EQ(batteryFromPmset(GetParam().output), GetParam().expected);
}

// Outputs of `pmset -g batt` on laptops and desktops in their usual states.
INSTANTIATE_TEST_SUITE_P(
    Outputs, PmsetBatteryOutput,
    ::testing::Values(
        PmsetCase{"Discharging",
                  "Now drawing from 'Battery Power'\n"
                  " -InternalBattery-0 (id=4653155)\t87%; discharging; 5:27 remaining present: true\n",
                  {true, 87, false, false}},
        PmsetCase{"Charging",
                  "Now drawing from 'AC Power'\n"
                  " -InternalBattery-0 (id=4653155)\t42%; charging; 1:05 remaining present: true\n",
                  {true, 42, true, true}},
        PmsetCase{"FinishingCharge",
                  "Now drawing from 'AC Power'\n"
                  " -InternalBattery-0 (id=6750307)\t99%; finishing charge; 0:09 remaining present: true\n",
                  {true, 99, true, true}},
        PmsetCase{"Charged",
                  "Now drawing from 'AC Power'\n"
                  " -InternalBattery-0 (id=4653155)\t100%; charged; 0:00 remaining present: true\n",
                  {true, 100, false, true}},
        PmsetCase{"PluggedInNotCharging",
                  "Now drawing from 'AC Power'\n"
                  " -InternalBattery-0 (id=23527523)\t80%; AC attached; not charging present: true\n",
                  {true, 80, false, true}},
        PmsetCase{"NoEstimateYet",
                  "Now drawing from 'Battery Power'\n"
                  " -InternalBattery-0 (id=4653155)\t5%; discharging; (no estimate) present: true\n",
                  {true, 5, false, false}},
        PmsetCase{"DesktopWithoutBattery", "Now drawing from 'AC Power'\n", noBattery},
        PmsetCase{"DesktopOnAUps",
                  "Now drawing from 'UPS Power'\n"
                  " -Back-UPS ES 700G (id=1234567)\t95%; discharging; 0:35 remaining present: true\n",
                  noBattery},
        PmsetCase{"BatteryRemoved",
                  "Now drawing from 'AC Power'\n"
                  " -InternalBattery-0 (id=4653155)\t0%; AC attached; not charging present: false\n",
                  noBattery},
        PmsetCase{"Nothing", "", noBattery}),
    [](const auto& parameter) { return parameter.param.name; });

} // namespace
} // namespace lumivane::daemon::actions
