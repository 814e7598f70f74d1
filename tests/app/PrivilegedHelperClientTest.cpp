/*
 * Tests how PrivilegedHelperClient decides, for each operation, between asking a helper over a
 * local socket and running administrator shell commands through a runner, based on what the
 * registration reports before and after registering. The fixture connects a fake registration, a
 * recording administrator runner and a scripted helper server on a socket in the test's folder.
 * awaitTask drives each coroutine operation on the Qt event loop until it finishes. Further cases
 * use the real pkexec runner and systemd registration against fake tools. Others check that helper
 * errors arrive unchanged, that one connection is reused, and that absent, broken or abandoned
 * peers end calls with connectionFailed and no administrator fallback.
 */
#include "PrivilegedHelperClient.h"

#include "EventLoopWaiting.h"
#include "FakeTool.h"
#include "HelperClientFakes.h"
#include "PkexecRunner.h"
#include "QtPrinting.h"
#include "ScriptedHelperServer.h"
#include "SystemdHelperRegistration.h"

#include <QPointer>
#include <gtest/gtest.h>

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using testing::awaitTask;
using testing::FakeHelperRegistration;
using testing::RecordingAdministratorRunner;
using testing::ScriptedHelperServer;
using testing::TemporaryDirectory;
using Status = HelperRegistrationStatus;
using Answer = ScriptedHelperServer::Answer;

// A default-built record, used wherever an operation needs some record; on the helper path its
// encoded JSON is what the saveApiAuth request must carry.
const ApiAuthConfig protectionOff{};

// A client with a fake registration, a recording administrator runner and a scripted helper on
// a socket in the test's folder.
class PrivilegedHelperClientTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so this must stay first: bundle and socketPath
    // are built from it.
    TemporaryDirectory temporary;
    fs::path bundle = temporary / "Lumivane Server.app";
    QString socketPath = QString::fromStdString((temporary / "helper.sock").string());
    std::shared_ptr<FakeHelperRegistration> registration = std::make_shared<FakeHelperRegistration>();
    std::shared_ptr<RecordingAdministratorRunner> runner = std::make_shared<RecordingAdministratorRunner>();
    // Built as a member, so it is already listening when SetUp creates the client; its constructor
    // throws if the socket path cannot be bound.
    std::unique_ptr<ScriptedHelperServer> helper = std::make_unique<ScriptedHelperServer>(socketPath);
    std::unique_ptr<PrivilegedHelperClient> client;

    void SetUp() override {
        // Gives the administrator path its scripts inside the bundle before the client that runs
        // them exists.
        testing::writeAdministratorScripts(bundle);
        client = std::make_unique<PrivilegedHelperClient>(
            bundle, registration,
            std::make_shared<AdminShellInstaller>(bundle, runner, linuxLayout, temporary.path()), socketPath);
    }

    // Empty on success, so a failing EXPECT_EQ against "" prints the operation's own error text.
    QString failureOf(const PrivilegedOperationResult& result) const {
        return result ? QString() : result.error().localizedDescription();
    }
};

struct DecisionRow {
    const char* name;
    Status before;
    bool registrationSucceeds;
    Status afterRegistering;
    bool usesHelper;
    // In the table, a count of zero means the client never called the registration's register step
    // for that row.
    int registrations; // over the three operations
};

class HelperOrAdministratorShell : public PrivilegedHelperClientTest,
                                   public ::testing::WithParamInterface<DecisionRow> {};

// All three operations, one after another, each deciding afresh.
TEST_P(HelperOrAdministratorShell, EveryOperationTakesThePathTheRegistrationAllows) {
    const DecisionRow& row = GetParam();
    registration->before = row.before;
    registration->registrationSucceeds = row.registrationSucceeds;
    registration->afterRegistering = row.afterRegistering;

    // Order matters: the recorded helper requests and command lines are checked by index against
    // install, uninstall and save.
    EXPECT_EQ(failureOf(awaitTask(client->installService())), "");
    EXPECT_EQ(failureOf(awaitTask(client->uninstallService())), "");
    EXPECT_EQ(failureOf(awaitTask(client->saveApiAuth(protectionOff))), "");

    // For example, RegisteredNow starts notRegistered, registers once and sees enabled, so the
    // next two operations go straight to the helper and the count is 1; in ApprovalPending the
    // status stays requiresApproval, so each of the three registers again and the count is 3.
    EXPECT_EQ(registration->registrations, row.registrations);
    if (row.usesHelper) {
        ASSERT_EQ(helper->requests().size(), 3U);
        // Only install names the bundle; uninstall carries no argument, and save carries the
        // encoded record as its payload.
        EXPECT_EQ(helper->requests()[0],
                  (HelperWire::Request{HelperWire::Method::installService, bundle.string(), {}}));
        EXPECT_EQ(helper->requests()[1], (HelperWire::Request{HelperWire::Method::uninstallService, {}, {}}));
        EXPECT_EQ(helper->requests()[2],
                  (HelperWire::Request{
                      HelperWire::Method::saveApiAuth, {}, *APIJSON::encoder().encode(protectionOff)}));
        EXPECT_TRUE(runner->commandLines.empty());
    } else {
        EXPECT_TRUE(helper->requests().empty());
        ASSERT_EQ(runner->commandLines.size(), 3U);
        // On the administrator path, install runs its script with the bundle path quoted as its
        // one argument.
        EXPECT_TRUE(runner->commandLines[0].ends_with("install-daemon-admin.sh' '" + bundle.string() + "'"))
            << runner->commandLines[0];
        EXPECT_TRUE(runner->commandLines[1].ends_with("uninstall-daemon-admin.sh'"))
            << runner->commandLines[1];
        // Saving without the helper writes the record under /etc/lumivane-server with mkdir and cp
        // in one command.
        EXPECT_TRUE(runner->commandLines[2].starts_with("/bin/mkdir -p '/etc/lumivane-server' && /bin/cp "))
            << runner->commandLines[2];
    }
}

// The last argument names each instance after its row. NotFound registers zero times yet takes the
// administrator path, so a notFound status skips registering entirely even though registering
// would succeed.
INSTANTIATE_TEST_SUITE_P(
    RegistrationStates, HelperOrAdministratorShell,
    ::testing::Values(
        DecisionRow{"Enabled", Status::enabled, true, Status::enabled, true, 0},
        DecisionRow{"RegisteredNow", Status::notRegistered, true, Status::enabled, true, 1},
        DecisionRow{"RegistrationRefused", Status::notRegistered, false, Status::notRegistered, false, 3},
        // Approval pending: every operation registers again and takes the administrator path.
        DecisionRow{"ApprovalPending", Status::requiresApproval, true, Status::requiresApproval, false, 3},
        DecisionRow{"RegisteredButAwaitingApproval", Status::notRegistered, true, Status::requiresApproval,
                    false, 3},
        DecisionRow{"ApprovedOnRegistering", Status::requiresApproval, true, Status::enabled, true, 1},
        DecisionRow{"NotFound", Status::notFound, true, Status::enabled, false, 0}),
    [](const ::testing::TestParamInfo<DecisionRow>& row) { return std::string(row.param.name); });

// Where registering needs the administrator, the first operation registers the helper inside
// its own prompt and does its work there; the next one finds the helper enabled.
TEST_F(PrivilegedHelperClientTest, RegisteringThatNeedsTheAdministratorSharesTheOperationsPrompt) {
    registration->before = Status::notRegistered;
    registration->afterRegistering = Status::enabled;
    // Setting this makes registering a command that must run as root, which the client then folds
    // into the operation's own administrator command.
    registration->registrationAsRoot = "/usr/bin/install -d '/usr/local/libexec/lumivane-server-helper'";
    // Stands in for that root command taking effect: once the prompt succeeds, the registration
    // reports enabled.
    runner->answer = [this](const std::string&) -> std::expected<void, AdministratorFailure> {
        registration->before = Status::enabled;
        return {};
    };

    EXPECT_EQ(failureOf(awaitTask(client->installService())), "");
    ASSERT_EQ(runner->commandLines.size(), 1U);
    // The registration command sits in braces with its output discarded, and ";" lets the install
    // script run whatever the registration command returns.
    EXPECT_EQ(
        runner->commandLines[0],
        "{ /usr/bin/install -d '/usr/local/libexec/lumivane-server-helper'; } >/dev/null 2>&1; /bin/bash '" +
            (bundle / "Contents/Resources/install-daemon-admin.sh").string() + "' '" + bundle.string() + "'");
    // Zero because registering happened inside the administrator command, not through the
    // registration object.
    EXPECT_EQ(registration->registrations, 0);
    EXPECT_TRUE(helper->requests().empty());

    EXPECT_EQ(failureOf(awaitTask(client->saveApiAuth(protectionOff))), "");
    // The second operation finds the helper enabled, so the runner still holds one command and the
    // helper gets its first request.
    EXPECT_EQ(runner->commandLines.size(), 1U);
    EXPECT_EQ(helper->requests().size(), 1U);
}

struct PromptCase {
    const char* name;
    std::string pkexecBody;
    QString shown;
};

// Prints only the row's name, so GoogleTest shows a readable parameter instead of the row's raw
// fields.
void PrintTo(const PromptCase& row, std::ostream* out) {
    *out << row.name;
}

class OnePromptPerOperation : public ::testing::TestWithParam<PromptCase> {};

// The real registration and pkexec runner, with a pkexec that fails as the real one does
// without a working polkit: one click runs pkexec once and says why in the user's words.
TEST_P(OnePromptPerOperation, AFailedPromptEndsTheOperationWithItsReason) {
    const PromptCase& row = GetParam();
    const TemporaryDirectory temporary;
    const fs::path bundle = temporary / "Lumivane Server.app";
    testing::writeAdministratorScripts(bundle);
    // A systemctl that prints disabled and exits 1, so the helper looks unregistered to the real
    // systemd registration.
    testing::FakeTool systemctl(temporary.path(), "systemctl", "echo disabled; exit 1");
    testing::FakeTool pkexec(temporary.path(), "pkexec", row.pkexecBody);
    const auto runner = std::make_shared<PkexecRunner>(pkexec.path());
    const auto systemd = std::make_shared<SystemdHelperRegistration>(bundle, runner, linuxLayout,
                                                                     systemctl.path(), "/usr/bin/install");
    // The registration's bundle items must exist as files before it can be asked to register the
    // helper.
    fs::create_directories(bundle / "Contents/Resources/PrivilegedHelper");
    for (const auto& item : systemd->bundleItems()) {
        testing::writeFile(item, "item\n");
    }
    PrivilegedHelperClient client(
        bundle, systemd, std::make_shared<AdminShellInstaller>(bundle, runner, linuxLayout, temporary.path()),
        QString::fromStdString((temporary / "helper.sock").string()));

    const auto result = awaitTask(client.installService());

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().localizedDescription(), row.shown);
    // One pkexec run shows that registering and installing share a single prompt, and that a
    // failed prompt is not retried.
    EXPECT_EQ(pkexec.invocations().size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Pkexec, OnePromptPerOperation,
    ::testing::Values(
        PromptCase{
            "NoPolkit",
            "echo 'Error getting authority: Error initializing authority: Could not connect: No such file "
            "or directory' >&2; exit 127",
            PkexecRunner::polkitMissingMessage()},
        PromptCase{
            "NoAgentWithoutATerminal",
            "echo \"Error creating textual authentication agent: Error opening current controlling terminal "
            "for the process (\\`/dev/tty'): No such device or address\" >&2; exit 127",
            PkexecRunner::noAuthenticationAgentMessage()},
        PromptCase{"Dismissed",
                   "echo 'Error executing command as another user: Request dismissed' >&2; exit 126",
                   ToolAdministratorRunner::promptDismissedMessage()}),
    [](const ::testing::TestParamInfo<PromptCase>& row) { return std::string(row.param.name); });

TEST_F(PrivilegedHelperClientTest, ARecordThatCannotBeEncodedFailsBeforeTheRegistrationIsRead) {
    // The encoder rejects this record's text, so the failure is a JSONError.
    const ApiAuthConfig unencodable{true, "\xff\xfe", "c2FsdA=="};
    const auto result = awaitTask(client->saveApiAuth(unencodable));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(std::holds_alternative<JSONError>(result.error().reason));
    // No status read shows that encoding is done first and the registration is never consulted for
    // a record that cannot be sent.
    EXPECT_EQ(registration->statusReads, 0);
    EXPECT_TRUE(helper->requests().empty());
    EXPECT_TRUE(runner->commandLines.empty());
}

TEST_F(PrivilegedHelperClientTest, TheHelpersErrorMessageIsShownAsItCame) {
    helper->answer = Answer::helperError;
    // The empty message checks that even an empty text from the helper reaches the user unchanged,
    // with nothing substituted.
    for (const QString& message :
         {QStringLiteral("Missing bundled resource: MediaRemoteAdapter"), QString()}) {
        helper->errorMessage = message;
        const auto result = awaitTask(client->installService());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(),
                  PrivilegedOperationError{PrivilegedHelperClientError::helperError(message)});
        EXPECT_EQ(result.error().localizedDescription(), message);
    }
    // A failure on the helper path never falls back to the administrator shell.
    EXPECT_TRUE(runner->commandLines.empty());
}

TEST_F(PrivilegedHelperClientTest, KeepsOneConnectionForSuccessiveOperations) {
    EXPECT_EQ(failureOf(awaitTask(client->installService())), "");
    EXPECT_EQ(failureOf(awaitTask(client->uninstallService())), "");
    // Two operations over a single accepted connection: the client keeps its socket open between
    // calls.
    EXPECT_EQ(helper->connections(), 1);
    EXPECT_TRUE(client->hasConnection());
}

TEST_F(PrivilegedHelperClientTest, NoHelperListeningIsConnectionFailedWithoutFallingBack) {
    // Destroying the server stops it listening, so connecting to the socket path fails.
    helper.reset();
    const auto result = awaitTask(client->uninstallService());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().localizedDescription(), "Could not connect to the privileged helper.");
    EXPECT_TRUE(runner->commandLines.empty());
    EXPECT_FALSE(client->hasConnection());
}

class BrokenHelper : public PrivilegedHelperClientTest, public ::testing::WithParamInterface<Answer> {};

// A peer that hangs up or breaks the protocol ends the waiting call with connectionFailed, its
// connection is dropped, and the next operation connects afresh.
TEST_P(BrokenHelper, EndsThePendingCallAndTheNextOperationConnectsAfresh) {
    helper->answer = GetParam();
    const auto broken = awaitTask(client->saveApiAuth(protectionOff));
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error(), PrivilegedOperationError{PrivilegedHelperClientError::connectionFailed()});
    // The client may drop its connection only after the failed result is delivered, so events are
    // processed until it is gone.
    ASSERT_TRUE(testing::processEventsUntil([&] { return !client->hasConnection(); }));

    helper->answer = Answer::success;
    EXPECT_EQ(failureOf(awaitTask(client->saveApiAuth(protectionOff))), "");
    // A second accepted connection shows the broken one was not reused.
    EXPECT_EQ(helper->connections(), 2);
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenHelper,
                         ::testing::Values(Answer::closeWithoutReply, Answer::closeMidReply, Answer::garbage,
                                           Answer::oversizedFrame));

TEST_F(PrivilegedHelperClientTest, ACallStillWaitingWhenTheClientGoesEndsWithConnectionFailed) {
    // The request is recorded but never answered, so the call stays pending.
    helper->answer = Answer::silence;
    std::optional<PrivilegedOperationResult> outcome;
    // Started without awaiting, the coroutine runs until it suspends on the helper's reply;
    // outcome stays empty until it resumes.
    auto run = [](PrivilegedHelperClient* target,
                  std::optional<PrivilegedOperationResult>& into) -> QCoro::Task<> {
        into = co_await target->installService();
    };
    run(client.get(), outcome);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !helper->requests().empty(); }));
    EXPECT_FALSE(outcome.has_value());

    // Destroying the client resumes the waiting call with connectionFailed instead of leaving the
    // coroutine suspended for ever.
    client.reset();
    ASSERT_TRUE(testing::processEventsUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->error(), PrivilegedOperationError{PrivilegedHelperClientError::connectionFailed()});
}

} // namespace
} // namespace lumivane
