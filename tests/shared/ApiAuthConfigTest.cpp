#include "lumivane/ApiAuthConfig.h"

#include "TemporaryDirectory.h"
#include "lumivane/PasswordHasher.h"
#include "lumivane/support/Base64.h"

#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lumivane {
namespace {

using testing::EnvironmentOverride;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

const std::string hash44 = "SdScJfWXhGIJ8Nkud3CrZOHHXpS0zmxQkmXuZxddKh4=";
const std::string salt24 = "AAECAwQFBgcICQoLDA0ODw==";
const std::string disabledFile = R"({"passwordEnabled":false,"passwordHash":"","passwordSalt":""})";

constexpr std::string_view notFound = "api-auth.json not found; API password protection disabled";
constexpr std::string_view parseFailedPrefix =
    "Failed to parse api-auth.json; API password protection disabled: ";
constexpr std::string_view loadedEnabled = "api-auth.json loaded; API password protection enabled";
constexpr std::string_view loadedDisabled = "api-auth.json loaded; API password protection disabled";
constexpr std::string_view savedEnabled = "api-auth.json saved; API password protection enabled";
constexpr std::string_view savedDisabled = "api-auth.json saved; API password protection disabled";

std::string enabledFile(const std::string& hash, const std::string& salt) {
    return R"({"passwordEnabled":true,"passwordHash":")" + hash + R"(","passwordSalt":")" + salt + R"("})";
}

// True when `text` is exactly the file of an active record: compact, sorted, with the
// Base64 of a 32-byte hash and of a 16-byte salt.
bool isEnabledFile(const std::string& text) {
    const auto config = APIJSON::decoder().decode<ApiAuthConfig>(text);
    if (!config) {
        return false;
    }
    const auto hash = support::base64Decode(config->passwordHash);
    const auto salt = support::base64Decode(config->passwordSalt);
    return hash && hash->size() == 32 && salt && salt->size() == 16 &&
           text == enabledFile(config->passwordHash, config->passwordSalt);
}

TEST(ApiAuthConfig, ProtectionNeedsTheRequestAndBothTexts) {
    EXPECT_TRUE((ApiAuthConfig{true, hash44, salt24}.isProtectionActive()));
    EXPECT_FALSE((ApiAuthConfig{true, hash44, ""}.isProtectionActive()));
    EXPECT_FALSE((ApiAuthConfig{true, "", salt24}.isProtectionActive()));
    EXPECT_FALSE((ApiAuthConfig{false, hash44, salt24}.isProtectionActive()));
    EXPECT_EQ(ApiAuthConfig::defaultConfig(), (ApiAuthConfig{false, "", ""}));
}

TEST(ApiAuthConfigJSON, WritesCompactSortedMembers) {
    EXPECT_EQ(APIJSON::encoder().encode(ApiAuthConfig::defaultConfig()), disabledFile);
    EXPECT_EQ(APIJSON::encoder().encode(ApiAuthConfig{true, hash44, salt24}), enabledFile(hash44, salt24));
}

TEST(ApiAuthConfigJSON, ReadsAllThreeMembersStrictly) {
    const ApiAuthConfig expected{true, hash44, salt24};
    const std::string members = R"("passwordHash":")" + hash44 + R"(","passwordSalt":")" + salt24 + R"(")";
    EXPECT_EQ(APIJSON::decoder().decode<ApiAuthConfig>(R"({"passwordEnabled":true,)" + members + "}"),
              expected);
    EXPECT_EQ(
        APIJSON::decoder().decode<ApiAuthConfig>(R"({"extra":[1],"passwordEnabled":true,)" + members + "}"),
        expected);

    for (const std::string& text : {
             std::string("{}"),
             std::string(R"({"passwordEnabled":true,"passwordHash":""})"),
             std::string(R"({"passwordEnabled":null,"passwordHash":"","passwordSalt":""})"),
             std::string(R"({"passwordEnabled":"true","passwordHash":"","passwordSalt":""})"),
             std::string(R"({"passwordEnabled":1,"passwordHash":"","passwordSalt":""})"),
             std::string(R"({"passwordEnabled":false,"passwordHash":7,"passwordSalt":""})"),
             std::string(R"({"passwordEnabled":false,"passwordHash":"","passwordSalt":null})"),
             std::string(R"([{"passwordEnabled":false,"passwordHash":"","passwordSalt":""}])"),
             std::string(R"({"passwordEnabled":false,"passwordHash":"","passwordSalt":"")"),
             std::string(),
         }) {
        EXPECT_FALSE(APIJSON::decoder().decode<ApiAuthConfig>(text).has_value()) << text;
    }
}

TEST(ApiAuthConfigWriter, IgnoresThePasswordWhenProtectionIsOff) {
    for (const std::string_view password : {"", "ab", "a long enough password"}) {
        EXPECT_EQ(ApiAuthConfigWriter::makeConfig(false, password), ApiAuthConfig::defaultConfig())
            << password;
    }
}

// Lengths are user-perceived characters: a letter with a combining accent, a flag (two
// regional indicators) and a family emoji (seven code points) each count once.
TEST(ApiAuthConfigWriter, CountsTheMinimumLengthInGraphemeClusters) {
    const std::string accented = "e\u0301";
    const std::string flag = "\U0001F1EB\U0001F1F7";
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
    const std::string thumbsUp = "\U0001F44D\U0001F3FD";
    for (const std::string& tooShort : {std::string(), std::string("abc"), accented + accented + accented,
                                        flag + flag + flag, family + family + family, thumbsUp + "ab"}) {
        EXPECT_EQ(ApiAuthConfigWriter::makeConfig(true, tooShort),
                  std::unexpected(ApiAuthSaveError::passwordTooShort))
            << tooShort;
    }
    for (const std::string& longEnough :
         {std::string("abcd"), std::string("\U0001F600\U0001F600\U0001F600\U0001F600"),
          accented + accented + accented + accented, family + flag + thumbsUp + "a"}) {
        const auto config = ApiAuthConfigWriter::makeConfig(true, longEnough);
        ASSERT_TRUE(config.has_value()) << longEnough;
        EXPECT_TRUE(config->isProtectionActive());
        EXPECT_TRUE(PasswordHasher::verify(longEnough, config->passwordHash, config->passwordSalt))
            << longEnough;
    }
}

TEST(ApiAuthConfigWriter, DrawsANewSaltForEveryRecord) {
    const auto first = ApiAuthConfigWriter::makeConfig(true, "same password");
    const auto second = ApiAuthConfigWriter::makeConfig(true, "same password");
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(first->passwordSalt, second->passwordSalt);
    EXPECT_NE(first->passwordHash, second->passwordHash);
    EXPECT_EQ(first->passwordHash.size(), 44u);
    EXPECT_EQ(first->passwordSalt.size(), 24u);
}

TEST(ApiAuthConfigWriter, CreatesTheFolderChainAndWritesTheExactBytes) {
    const TemporaryDirectory directory;
    const auto file = directory / "a" / "b" / "api-auth.json";
    ASSERT_TRUE(ApiAuthConfigWriter::write(ApiAuthConfig::defaultConfig(), file).has_value());
    EXPECT_EQ(readFile(file), disabledFile);

    ASSERT_TRUE(ApiAuthConfigWriter::write(ApiAuthConfig{true, hash44, salt24}, file).has_value());
    EXPECT_TRUE(isEnabledFile(readFile(file))) << readFile(file);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1)
        << "no auxiliary file is left behind";
}

// Folder and encoder errors pass through as they are; only the final write is writeFailed.
TEST(ApiAuthConfigWriter, TellsWhichStepFailed) {
    const TemporaryDirectory directory;
    writeFile(directory / "plain-file", "x");
    const auto folderError =
        ApiAuthConfigWriter::write(ApiAuthConfig{}, directory / "plain-file" / "api-auth.json");
    ASSERT_FALSE(folderError.has_value());
    ASSERT_TRUE(std::holds_alternative<std::error_code>(folderError.error().reason));
    EXPECT_FALSE(folderError.error().saveError().has_value());
    EXPECT_FALSE(folderError.error().description().empty());

    // A directory where the file should be: the folder exists, the replacement fails.
    std::filesystem::create_directories(directory / "occupied" / "api-auth.json" / "inside");
    const auto writeError =
        ApiAuthConfigWriter::write(ApiAuthConfig{}, directory / "occupied" / "api-auth.json");
    ASSERT_FALSE(writeError.has_value());
    EXPECT_EQ(writeError.error().saveError(), ApiAuthSaveError::writeFailed);
    EXPECT_TRUE(std::filesystem::is_directory(directory / "occupied" / "api-auth.json" / "inside"));

    // Text that is not UTF-8 cannot be written as JSON; nothing reaches the disk.
    const auto encodeError = ApiAuthConfigWriter::write(ApiAuthConfig{true, "\xff\xfe", salt24},
                                                        directory / "new" / "api-auth.json");
    ASSERT_FALSE(encodeError.has_value());
    EXPECT_TRUE(std::holds_alternative<JSONError>(encodeError.error().reason));
    EXPECT_FALSE(std::filesystem::exists(directory / "new" / "api-auth.json"));
}

// A store on a file in a temporary folder, with the log lines it reports.
class ApiAuthConfigStoreTest : public ::testing::Test {
protected:
    ApiAuthConfigStoreTest() { std::filesystem::create_directories(file.parent_path()); }

    std::vector<std::string> logLines() const {
        const std::lock_guard guard(logLock);
        return lines;
    }
    ApiAuthConfigStore::LogCallback recorder() {
        return [this](const std::string& line) {
            const std::lock_guard guard(logLock);
            lines.push_back(line);
        };
    }

    TemporaryDirectory directory;
    std::filesystem::path file = directory / "config" / "api-auth.json";
    mutable std::mutex logLock;
    std::vector<std::string> lines;
    ApiAuthConfigStore store{recorder(), file};
};

TEST_F(ApiAuthConfigStoreTest, AcceptsEveryPasswordBeforeTheFirstLoad) {
    EXPECT_FALSE(store.isProtectionActive());
    EXPECT_EQ(store.currentConfig(), ApiAuthConfig::defaultConfig());
    EXPECT_TRUE(store.verify(""));
    EXPECT_TRUE(store.verify("anything"));
    EXPECT_TRUE(logLines().empty());
}

TEST_F(ApiAuthConfigStoreTest, LoadsWhatTheFileSaysAndReportsIt) {
    const auto verifying =
        PasswordHasher::hash("correct horse battery staple", support::base64Decode(salt24).value());
    ASSERT_TRUE(verifying.has_value());
    ASSERT_EQ(verifying->hash, hash44);
    struct Case {
        std::optional<std::string> contents; // nothing: no file
        std::string expectedLine;            // a prefix for the parse failures
        bool active;
    };
    const std::string activeFile = enabledFile(hash44, salt24);
    const std::vector<Case> cases = {
        {activeFile, std::string(loadedEnabled), true},
        {std::nullopt, std::string(notFound), false},
        {R"({"passwordEnabled":true,"passwordHash":")" + hash44 + R"(","passwordSalt":""})",
         std::string(loadedDisabled), false},
        {R"({"passwordEnabled":false,"passwordHash":")" + hash44 + R"(","passwordSalt":")" + salt24 + R"("})",
         std::string(loadedDisabled), false},
        {"{}", std::string(parseFailedPrefix), false},
        {"{\"passwordEnabled\":tru", std::string(parseFailedPrefix), false},
        {"", std::string(parseFailedPrefix), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents.value_or("<no file>"));
        // Each case starts from an active record, so a load that kept the old one shows.
        writeFile(file, activeFile);
        store.load();
        ASSERT_TRUE(store.isProtectionActive());
        std::filesystem::remove(file);
        if (c.contents) {
            writeFile(file, *c.contents);
        }
        {
            const std::lock_guard guard(logLock);
            lines.clear();
        }
        store.load();
        const auto logged = logLines();
        ASSERT_EQ(logged.size(), 1u);
        if (c.expectedLine == parseFailedPrefix) {
            EXPECT_TRUE(logged[0].starts_with(parseFailedPrefix)) << logged[0];
            EXPECT_GT(logged[0].size(), parseFailedPrefix.size()) << "the error's text follows the colon";
        } else {
            EXPECT_EQ(logged[0], c.expectedLine);
        }
        EXPECT_EQ(store.isProtectionActive(), c.active);
        EXPECT_TRUE(store.verify("correct horse battery staple"));
        EXPECT_EQ(store.verify("Correct horse battery staple"), !c.active);
    }
}

// Until destroyed, the process may open no further descriptor: its soft limit is set to the
// lowest free one, so the next open fails with EMFILE.
class NoFreeDescriptors {
public:
    NoFreeDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

// A file that is there but cannot be read this time says nothing about its contents: the
// record last loaded stays (once, protection went off whenever the daemon ran out of
// descriptors). A missing file, unusable contents or a folder in the file's place still give
// the default record.
TEST_F(ApiAuthConfigStoreTest, AReadErrorKeepsTheRecordLastLoaded) {
    constexpr std::string_view readFailedPrefix =
        "Failed to read api-auth.json; API password protection left as it was: ";
    // First (with descriptors to spare, as the undefined-behaviour sanitizer needs one to
    // check a type the first time it meets it): a folder is no record.
    std::filesystem::create_directories(file / "a folder in its place");
    store.load();
    EXPECT_FALSE(store.isProtectionActive()) << "EISDIR";
    std::filesystem::remove_all(file);
    writeFile(file, enabledFile(hash44, salt24));
    store.load();
    ASSERT_TRUE(store.isProtectionActive());

    {
        const NoFreeDescriptors exhausted;
        store.load();
    }
    EXPECT_TRUE(store.isProtectionActive()) << "EMFILE";

    writeFile(file, std::string(enabledFile(hash44, salt24)) + std::string("\0junk", 5));
    store.load();
    EXPECT_FALSE(store.isProtectionActive()) << "bytes after the record make it unusable";

    const auto logged = logLines();
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_TRUE(logged[0].starts_with(parseFailedPrefix)) << logged[0];
    EXPECT_EQ(logged[1], loadedEnabled);
    EXPECT_TRUE(logged[2].starts_with(readFailedPrefix) && logged[2].size() > readFailedPrefix.size())
        << logged[2];
    EXPECT_NE(logged[2].find(std::generic_category().message(EMFILE)), std::string::npos) << logged[2];
    EXPECT_TRUE(logged[3].starts_with(parseFailedPrefix)) << logged[3];
}

TEST_F(ApiAuthConfigStoreTest, ReadsTheFileOfTheConfigurationFolderAtEachLoad) {
    const TemporaryDirectory first;
    const TemporaryDirectory second;
    writeFile(first / "api-auth.json", disabledFile);
    ApiAuthConfigStore defaultLocated(recorder());
    {
        const EnvironmentOverride configDirectory("LVS_CONFIG_DIR", first.path().string());
        defaultLocated.load();
    }
    {
        const EnvironmentOverride configDirectory("LVS_CONFIG_DIR", second.path().string());
        defaultLocated.load();
        ASSERT_TRUE(defaultLocated.save(true, "saved here").has_value());
    }
    EXPECT_THAT(logLines(), ::testing::ElementsAre(loadedDisabled, notFound, savedEnabled));
    EXPECT_EQ(readFile(first / "api-auth.json"), disabledFile);
    EXPECT_TRUE(isEnabledFile(readFile(second / "api-auth.json")));
}

TEST_F(ApiAuthConfigStoreTest, SavesAFileThatAnotherStoreChecksPasswordsWith) {
    ASSERT_TRUE(store.save(true, "hunter22").has_value());
    EXPECT_TRUE(store.isProtectionActive());
    const std::string written = readFile(file);
    EXPECT_TRUE(isEnabledFile(written)) << written;
    EXPECT_EQ(APIJSON::encoder().encode(store.currentConfig()), written);

    ApiAuthConfigStore daemon(nullptr, file);
    daemon.load();
    EXPECT_EQ(daemon.currentConfig(), store.currentConfig());
    EXPECT_TRUE(daemon.verify("hunter22"));
    for (const std::string_view other : {"hunter23", "Hunter22", "hunter22 ", ""}) {
        EXPECT_FALSE(daemon.verify(other)) << other;
    }

    ASSERT_TRUE(store.save(false, "ignored").has_value());
    EXPECT_EQ(readFile(file), disabledFile);
    EXPECT_FALSE(store.isProtectionActive());
    EXPECT_THAT(logLines(), ::testing::ElementsAre(savedEnabled, savedDisabled));
}

TEST_F(ApiAuthConfigStoreTest, SavesToAGivenLocationCreatingItsFolders) {
    const auto elsewhere = directory / "not" / "yet" / "there" / "api-auth.json";
    ASSERT_TRUE(store.save(false, "", elsewhere).has_value());
    EXPECT_EQ(readFile(elsewhere), disabledFile);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A refused or failed save leaves the file, the record and the log as they were.
TEST_F(ApiAuthConfigStoreTest, FailedSavesChangeNothing) {
    ASSERT_TRUE(store.save(true, "first password").has_value());
    const ApiAuthConfig saved = store.currentConfig();
    const std::string written = readFile(file);

    const auto tooShort = store.save(true, "abc");
    ASSERT_FALSE(tooShort.has_value());
    EXPECT_EQ(tooShort.error().saveError(), ApiAuthSaveError::passwordTooShort);

    std::filesystem::create_directories(directory / "occupied" / "api-auth.json" / "inside");
    const auto unwritable = store.save(false, "", directory / "occupied" / "api-auth.json");
    ASSERT_FALSE(unwritable.has_value());
    EXPECT_EQ(unwritable.error().saveError(), ApiAuthSaveError::writeFailed);

    EXPECT_EQ(store.currentConfig(), saved);
    EXPECT_EQ(readFile(file), written);
    EXPECT_THAT(logLines(), ::testing::ElementsAre(savedEnabled));
}

// The callback may use the store: the lock is released before it runs, and the new record
// is already in place.
TEST_F(ApiAuthConfigStoreTest, LogsAfterReleasingTheLock) {
    std::vector<bool> activeWhenLogged;
    ApiAuthConfigStore* self = nullptr;
    ApiAuthConfigStore reentrant(
        [&](const std::string&) { activeWhenLogged.push_back(self->isProtectionActive()); }, file);
    self = &reentrant;
    ASSERT_TRUE(reentrant.save(true, "four").has_value());
    reentrant.load();
    std::filesystem::remove(file);
    reentrant.load();
    EXPECT_THAT(activeWhenLogged, ::testing::ElementsAre(true, true, false));
}

// Saves, loads and checks from several threads at once: every load sees a whole file (never
// a parse failure), every line is one of the store's messages, and the last file is whole.
TEST_F(ApiAuthConfigStoreTest, StaysConsistentUnderConcurrentUse) {
    ASSERT_TRUE(store.save(true, "shared secret").has_value());
    std::atomic<int> saversRunning = 2;
    std::atomic<int> failedSaves = 0;
    {
        std::vector<std::jthread> threads;
        for (int saver = 0; saver < 2; ++saver) {
            threads.emplace_back([&, saver] {
                for (int round = 0; round < 12; ++round) {
                    const bool enabled = (round + saver) % 2 == 0;
                    if (!store.save(enabled, "shared secret")) {
                        ++failedSaves;
                    }
                }
                --saversRunning;
            });
        }
        for (int loader = 0; loader < 2; ++loader) {
            threads.emplace_back([&] {
                while (saversRunning > 0) {
                    store.load();
                }
            });
        }
        threads.emplace_back([&] {
            while (saversRunning > 0) {
                // Right whether protection is on or off at this instant.
                EXPECT_TRUE(store.verify("shared secret"));
            }
        });
    }
    EXPECT_EQ(failedSaves, 0);
    const std::set<std::string_view> messages = {loadedEnabled, loadedDisabled, savedEnabled, savedDisabled};
    const auto logged = logLines();
    EXPECT_GE(logged.size(), 25u);
    for (const std::string& line : logged) {
        EXPECT_TRUE(messages.contains(line)) << line;
    }
    const std::string last = readFile(file);
    EXPECT_TRUE(last == disabledFile || isEnabledFile(last)) << last;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

} // namespace
} // namespace lumivane
