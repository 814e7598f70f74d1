/*
 * Checks how ServiceMonitor turns the answer of a launchd or systemd control tool into a
 * DaemonState, and how SystemdServiceControl::load decides between success and an error. Each
 * control is pointed at a FakeTool: a script in a temporary directory whose shell body prints
 * chosen output and exits with a chosen status. The probe table runs through one parameterised
 * test per backend. Separate tests check a missing tool, the exact arguments passed to the tool,
 * and that every call runs the tool again. The load tests pair a scripted systemctl with a
 * scripted journalctl to fix which words end up in the error message.
 */
#include "ServiceMonitor.h"

#include "FakeTool.h"
#include "TemporaryDirectory.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace lumivane {
namespace {

using testing::FakeTool;
using testing::TemporaryDirectory;

// Selects which ServiceControl monitorFor builds, and so which output format the fake tool must
// imitate.
enum class Backend { launchd, systemd };

// One row of the probe table. Its name must be a valid gtest name, because caseName turns it into
// the case name.
struct ProbeCase {
    const char* name;
    Backend backend;
    const char* toolBody; // shell commands run by the fake tool
    DaemonState expected;
};

// gtest calls PrintTo when it prints a parameter in a failure message. Printing only the name
// replaces a byte dump of the struct.
void PrintTo(const ProbeCase& probe, std::ostream* out) {
    *out << probe.name;
}

// Writes about 10 MB, more than any pipe holds, before the real answer.
#define FLOOD "head -c 10000000 /dev/zero | tr '\\0' 'x'; echo"

// The launchd control gets the bare job label and the systemd control gets the unit name with its
// .service suffix. AsksForTheDaemonsJobByItsName checks that these names reach the tool unchanged.
ServiceMonitor monitorFor(Backend backend, const std::filesystem::path& tool) {
    if (backend == Backend::launchd) {
        return ServiceMonitor(std::make_shared<LaunchdServiceControl>("kestrin.lumivane-server", tool));
    }
    return ServiceMonitor(std::make_shared<SystemdServiceControl>("kestrin.lumivane-server.service", tool));
}

// The name only has to be unique within one instantiation, so "Running" can appear under both
// Launchd and Systemd.
std::string caseName(const ::testing::TestParamInfo<ProbeCase>& probe) {
    return probe.param.name;
}

class ServiceMonitorProbeTest : public ::testing::TestWithParam<ProbeCase> {};

// Each case gets a fresh directory, tool and monitor, and asks for the state once, so no case can
// see another's tool.
TEST_P(ServiceMonitorProbeTest, ClassifiesTheToolsAnswer) {
    const TemporaryDirectory directory;
    const FakeTool tool(directory.path(), "servicetool", GetParam().toolBody);
    EXPECT_EQ(monitorFor(GetParam().backend, tool.path()).currentState(), GetParam().expected);
}

// Short aliases keep each table row to one or two lines.
constexpr auto notInstalled = DaemonState::notInstalled;
constexpr auto stopped = DaemonState::stopped;
constexpr auto running = DaemonState::running;
constexpr auto restarting = DaemonState::restarting;

// From the rows: with exit 0, the launchd answer is running only if "state = running" appears
// anywhere in stdout, with exactly that case. Any other output, including empty output, is
// stopped. A nonzero exit, or output that is not valid UTF-8, gives notInstalled even when the
// text says running. The flood rows put about 10 MB before the real answer, on stdout or stderr.
// The monitor must drain both streams to the end and still read the last line.
INSTANTIATE_TEST_SUITE_P(
    Launchd, ServiceMonitorProbeTest,
    ::testing::Values(
        ProbeCase{"Running", Backend::launchd, "printf '\\tstate = running\\n'; exit 0", running},
        ProbeCase{"NotRunning", Backend::launchd, "printf '\\tstate = not running\\n'; exit 0", stopped},
        ProbeCase{"EmptyOutput", Backend::launchd, "exit 0", stopped},
        ProbeCase{"SubstringAnywhere", Backend::launchd, "printf 'xxstate = runningxx'; exit 0", running},
        ProbeCase{"CaseMatters", Backend::launchd, "printf 'State = Running\\n'; exit 0", stopped},
        ProbeCase{"UnknownJob", Backend::launchd,
                  "echo 'state = running'; echo 'Could not find service' >&2; exit 113", notInstalled},
        ProbeCase{"InvalidUtf8", Backend::launchd, "printf 'state = running \\377\\n'; exit 0", notInstalled},
        ProbeCase{"FloodedOutput", Backend::launchd, FLOOD "; echo 'state = running'", running},
        ProbeCase{"FloodedErrorOutput", Backend::launchd, "{ " FLOOD "; } >&2; echo 'state = waiting'",
                  stopped}),
    caseName);

// From the rows: LoadState=not-found or no LoadState at all means notInstalled, except that an
// active, running unit counts as running. Example: not-found plus deactivating/stop-sigterm gives
// stopped. UnitFileState=disabled with an inactive unit also means notInstalled, but running still
// wins. activating/auto-restart is restarting, while active/exited, failed and masked are all
// stopped. A nonzero exit or invalid UTF-8 gives notInstalled even if the text reads as running.
INSTANTIATE_TEST_SUITE_P(
    Systemd, ServiceMonitorProbeTest,
    ::testing::Values(
        ProbeCase{"Running", Backend::systemd,
                  "printf 'LoadState=loaded\\nActiveState=active\\nSubState=running\\n'", running},
        ProbeCase{"Stopped", Backend::systemd,
                  "printf 'LoadState=loaded\\nActiveState=inactive\\nSubState=dead\\n'", stopped},
        ProbeCase{"Failed", Backend::systemd,
                  "printf 'LoadState=loaded\\nActiveState=failed\\nSubState=failed\\n'", stopped},
        // Between the crashes of a crash loop, waiting to start the daemon again.
        ProbeCase{"WaitingToRestart", Backend::systemd,
                  "printf 'LoadState=loaded\\nActiveState=activating\\nSubState=auto-restart\\n'",
                  restarting},
        ProbeCase{"ActiveButExited", Backend::systemd,
                  "printf 'LoadState=loaded\\nActiveState=active\\nSubState=exited\\n'", stopped},
        ProbeCase{"Masked", Backend::systemd,
                  "printf 'LoadState=masked\\nActiveState=inactive\\nSubState=dead\\n'", stopped},
        // The package's unit while the daemon is not installed, and once it is.
        ProbeCase{
            "PackagedDisabled", Backend::systemd,
            "printf 'LoadState=loaded\\nActiveState=inactive\\nSubState=dead\\nUnitFileState=disabled\\n'",
            notInstalled},
        ProbeCase{
            "PackagedDisabledButRunning", Backend::systemd,
            "printf 'LoadState=loaded\\nActiveState=active\\nSubState=running\\nUnitFileState=disabled\\n'",
            running},
        ProbeCase{
            "PackagedEnabledStopped", Backend::systemd,
            "printf 'LoadState=loaded\\nActiveState=inactive\\nSubState=dead\\nUnitFileState=enabled\\n'",
            stopped},
        ProbeCase{
            "PackagedMasked", Backend::systemd,
            "printf 'LoadState=masked\\nActiveState=inactive\\nSubState=dead\\nUnitFileState=masked\\n'",
            stopped},
        ProbeCase{"NotFound", Backend::systemd,
                  "printf 'LoadState=not-found\\nActiveState=inactive\\nSubState=dead\\n'", notInstalled},
        ProbeCase{"NotFoundFailed", Backend::systemd,
                  "printf 'LoadState=not-found\\nActiveState=failed\\nSubState=failed\\n'", notInstalled},
        // A running unit whose file was deleted: its daemon still holds the port.
        ProbeCase{"NotFoundButRunning", Backend::systemd,
                  "printf 'LoadState=not-found\\nActiveState=active\\nSubState=running\\n'", running},
        ProbeCase{"NotFoundAndStopping", Backend::systemd,
                  "printf 'LoadState=not-found\\nActiveState=deactivating\\nSubState=stop-sigterm\\n'",
                  stopped},
        ProbeCase{"NoLoadState", Backend::systemd, "exit 0", notInstalled},
        ProbeCase{"NonZeroExit", Backend::systemd,
                  "printf 'LoadState=loaded\\nActiveState=active\\nSubState=running\\n'; exit 1",
                  notInstalled},
        ProbeCase{"InvalidUtf8", Backend::systemd,
                  "printf 'LoadState=loaded\\nActiveState=active\\nSubState=running\\n\\300\\n'",
                  notInstalled},
        ProbeCase{"FloodedOutput", Backend::systemd,
                  FLOOD "; printf 'LoadState=loaded\\nActiveState=active\\nSubState=running\\n'", running}),
    caseName);

// The path names no file at all, so the tool cannot even start. Both backends must report
// notInstalled rather than fail.
TEST(ServiceMonitorTest, MissingToolIsNotInstalled) {
    const TemporaryDirectory directory;
    for (const Backend backend : {Backend::launchd, Backend::systemd}) {
        EXPECT_EQ(monitorFor(backend, directory / "no-such-tool").currentState(), notInstalled);
    }
}

// FakeTool records the argument vector of each run. Both bodies exit 0 with no output, so only the
// recorded arguments matter here.
TEST(ServiceMonitorTest, AsksForTheDaemonsJobByItsName) {
    const TemporaryDirectory directory;
    const FakeTool launchctl(directory.path(), "launchctl", "exit 0");
    const FakeTool systemctl(directory.path(), "systemctl", "exit 0");
    monitorFor(Backend::launchd, launchctl.path()).currentState();
    monitorFor(Backend::systemd, systemctl.path()).currentState();
    using Runs = std::vector<std::vector<std::string>>;
    EXPECT_EQ(launchctl.invocations(), (Runs{{"print", "system/kestrin.lumivane-server"}}));
    EXPECT_EQ(systemctl.invocations(), (Runs{{"show", "-p", "LoadState,ActiveState,SubState,UnitFileState",
                                              "kestrin.lumivane-server.service"}}));
}

// Nothing is cached between calls. After the body changes, the next call sees the new output:
// "state = exited" lacks "state = running", so the answer is stopped. The tool has then run twice.
TEST(ServiceMonitorTest, EveryCallProbesAgain) {
    const TemporaryDirectory directory;
    FakeTool launchctl(directory.path(), "launchctl", "echo 'state = running'");
    const ServiceMonitor monitor = monitorFor(Backend::launchd, launchctl.path());
    EXPECT_EQ(monitor.currentState(), running);
    launchctl.setBody("echo 'state = exited'");
    EXPECT_EQ(monitor.currentState(), stopped);
    EXPECT_EQ(launchctl.invocations().size(), 2u);
}

// Loading the daemon's job: it counts only once the daemon runs, and a daemon that does not
// start is reported in its own words from the journal.
struct LoadCase {
    const char* name;
    const char* enable;        // what `systemctl enable --now` does
    const char* show;          // the state `systemctl show` reports afterwards
    const char* journal;       // what journalctl prints
    const char* expectedError; // empty for success
};

// Prints only the case name in failure messages, as the probe table's PrintTo does.
void PrintTo(const LoadCase& load, std::ostream* out) {
    *out << load.name;
}

class SystemdLoadTest : public ::testing::TestWithParam<LoadCase> {};

// systemctl matches on "$1 $3". For "enable --now X.socket" that is "enable X.socket", which hits
// *.socket and succeeds silently. For the service unit it hits enable* and runs the row's enable
// body. For "show -p LoadState,... unit" it is "show LoadState,...", which hits show*. Anything
// else exits 0 with no output.
TEST_P(SystemdLoadTest, LoadsOnlyARunningDaemonAndSaysWhyOneIsNot) {
    const TemporaryDirectory directory;
    // The state strings hold a backslash-n rather than a newline, so the shell's printf produces
    // the line breaks.
    const std::string show = std::string("printf '") + GetParam().show + "'";
    // The socket units listen; what varies is the daemon's own start.
    const FakeTool systemctl(directory.path(), "systemctl",
                             std::string("case \"$1 $3\" in *.socket) ;; enable*) ") + GetParam().enable +
                                 " ;; show*) " + show + " ;; esac");
    const FakeTool journalctl(directory.path(), "journalctl", GetParam().journal);
    const SystemdServiceControl control("kestrin.lumivane-server.service", systemctl.path(),
                                        journalctl.path(), std::chrono::milliseconds(300));

    const auto loaded = control.load("unused");

    // An empty expectedError marks success. The streamed error() is evaluated only if the
    // expectation fails, which is exactly when there is an error to read.
    if (*GetParam().expectedError == '\0') {
        EXPECT_TRUE(loaded.has_value()) << loaded.error().message;
        return;
    }
    // ASSERT stops the case here, so error() below is never called on a result that holds a value.
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().message, GetParam().expectedError);
}

// These are shell-escaped text for printf, not literal multi-line strings.
constexpr const char* runningState = "LoadState=loaded\\nActiveState=active\\nSubState=running\\n";
constexpr const char* crashLoopState = "LoadState=loaded\\nActiveState=activating\\nSubState=auto-restart\\n";
// The journal prints two lines. The expected messages show them joined by one space after "The
// service did not start: ".
constexpr const char* daemonsWords =
    "printf 'lvs-daemon: cannot listen on 0.0.0.0:5154\\nAddress already in use\\n'";

// From the rows: load succeeds only when show reports a running unit after enable. If enable exits
// 0 but the unit crash-loops, the journal's words explain the failure. When enable fails, the
// journal's words are still preferred over systemctl's stderr. The stderr line is used only when
// the journal prints nothing. When journalctl itself fails, a fixed sentence is used instead.
INSTANTIATE_TEST_SUITE_P(
    Systemd, SystemdLoadTest,
    ::testing::Values(
        LoadCase{"Running", "exit 0", runningState, "exit 0", ""},
        // A simple service's start returns once the process exists; it then crash-loops.
        LoadCase{
            "EndsAfterStarting", "exit 0", crashLoopState, daemonsWords,
            "The service did not start: lvs-daemon: cannot listen on 0.0.0.0:5154 Address already in use"},
        LoadCase{
            "FailsToStart", "echo 'Job for kestrin.lumivane-server.service failed.' >&2; exit 1",
            crashLoopState, daemonsWords,
            "The service did not start: lvs-daemon: cannot listen on 0.0.0.0:5154 Address already in use"},
        LoadCase{"FailsWithoutAWord", "echo 'Job for kestrin.lumivane-server.service failed.' >&2; exit 1",
                 crashLoopState, "exit 0", "Job for kestrin.lumivane-server.service failed."},
        LoadCase{"NeverBecomesActive", "exit 0", crashLoopState, "exit 1",
                 "The service did not become active."}),
    [](const ::testing::TestParamInfo<LoadCase>& load) { return std::string(load.param.name); });

// A port another program holds: the socket unit cannot listen, the daemon is never started,
// and the service manager's own error says why.
TEST(SystemdLoadTest, ASocketThatCannotListenFailsTheLoadBeforeTheDaemonStartsInTheManagersWords) {
    const TemporaryDirectory directory;
    // Only enabling the socket unit fails. Every other systemctl call exits 0 with no output.
    const FakeTool systemctl(directory.path(), "systemctl",
                             "case \"$1 $3\" in enable*.socket) "
                             "echo 'Job for kestrin.lumivane-server.socket failed.' >&2; exit 1 ;; esac");
    // Only the warnings about the socket units, not the lines of those that did listen.
    const FakeTool journalctl(
        directory.path(), "journalctl",
        "case \"$*\" in *--priority=warning*UNIT=kestrin.lumivane-server.socket*) printf '%s\\n' "
        "'kestrin.lumivane-server.socket: Failed to listen on sockets: Address already in use' "
        "'kestrin.lumivane-server.socket: Failed with result '\\''resources'\\''.' ;; esac");
    // The control gets the same unit name and the same duration as in the parameterised load
    // cases.
    const SystemdServiceControl control("kestrin.lumivane-server.service", systemctl.path(),
                                        journalctl.path(), std::chrono::milliseconds(300));

    const auto loaded = control.load("unused");

    ASSERT_FALSE(loaded.has_value());
    // Both journal lines are joined with a space. In the shell body, '\'' is what puts the literal
    // single quotes around resources.
    EXPECT_EQ(
        loaded.error().message,
        "The service did not start: kestrin.lumivane-server.socket: Failed to listen on sockets: Address "
        "already in use kestrin.lumivane-server.socket: Failed with result 'resources'.");
    // No run may enable the service unit, which shows that load stops as soon as the socket unit
    // fails.
    const auto runs = systemctl.invocations();
    EXPECT_EQ(std::ranges::find(
                  runs, std::vector<std::string>{"enable", "--now", "kestrin.lumivane-server.service"}),
              runs.end())
        << "the daemon is not started without its sockets";
}

} // namespace
} // namespace lumivane
