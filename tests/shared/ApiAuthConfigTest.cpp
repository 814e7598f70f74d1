/*
 * Tests the API password record. It covers ApiAuthConfig and its damage rules, its strict JSON
 * form, ApiAuthConfigWriter, which builds and writes records, and ApiAuthConfigStore, which loads
 * the file, decides whether protection is on, checks passwords and saves. The store tests share a
 * fixture whose store logs into a locked list of lines and reads a file in a temporary folder;
 * most tests write the file, call load, then inspect currentStatus, verify and the log. The rule
 * they pin down is that only a missing file or a usable off record turns protection off, while any
 * unreadable, malformed or wrongly typed file keeps it on with no password accepted. Further tests
 * cover permission repair, loads during in-place rewrites, concurrent use and a log callback that
 * calls back into the store.
 */
#include "lumivane/ApiAuthConfig.h"

#include "TemporaryDirectory.h"
#include "lumivane/PasswordHasher.h"
#include "lumivane/support/AtomicFile.h"
#include "lumivane/support/Base64.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lumivane {
namespace {

using testing::EnvironmentOverride;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

// 44 Base64 characters, the length for a 32-byte hash; a store test asserts it is the hash of
// "correct horse battery staple" with salt24.
const std::string hash44 = "SdScJfWXhGIJ8Nkud3CrZOHHXpS0zmxQkmXuZxddKh4=";
// 24 Base64 characters, the length for a 16-byte salt.
const std::string salt24 = "AAECAwQFBgcICQoLDA0ODw==";
// The exact bytes of the default, protection-off record: members in sorted order and no spaces.
const std::string disabledFile = R"({"passwordEnabled":false,"passwordHash":"","passwordSalt":""})";

// Log lines the store is expected to write, compared whole. A damaged line is damagedPrefix, then
// the damage's description, then damagedEnd.
constexpr std::string_view notFound = "api-auth.json not found; API password protection disabled";
constexpr std::string_view damagedPrefix = "api-auth.json is damaged (";
constexpr std::string_view damagedEnd =
    "); API password protection stays on and every control request is refused until a new password is set";
constexpr std::string_view loadedEnabled = "api-auth.json loaded; API password protection enabled";
constexpr std::string_view loadedDisabled = "api-auth.json loaded; API password protection disabled";
constexpr std::string_view savedEnabled = "api-auth.json saved; API password protection enabled";
constexpr std::string_view savedDisabled = "api-auth.json saved; API password protection disabled";

// Builds the exact text of an on record; enabledFile("h", "s") gives
// {"passwordEnabled":true,"passwordHash":"h","passwordSalt":"s"}.
std::string enabledFile(const std::string& hash, const std::string& salt) {
    return R"({"passwordEnabled":true,"passwordHash":")" + hash + R"(","passwordSalt":")" + salt + R"("})";
}

// True when `text` is exactly the file of an active record: compact, sorted, with the
// Base64 of a 32-byte hash and of a 16-byte salt.
bool isEnabledFile(const std::string& text) {
    // Decoding, then comparing with enabledFile of the decoded texts, checks both content and
    // layout: a record with spaces or another member order decodes but fails the text comparison.
    const auto config = APIJSON::decoder().decode<ApiAuthConfig>(text);
    if (!config) {
        return false;
    }
    const auto hash = support::base64Decode(config->passwordHash);
    const auto salt = support::base64Decode(config->passwordSalt);
    return hash && hash->size() == 32 && salt && salt->size() == 16 &&
           text == enabledFile(config->passwordHash, config->passwordSalt);
}

// A record that asks for protection keeps it on whatever else it holds: one without a usable
// key is damaged, never open. Off is only the record with both texts empty.
TEST(ApiAuthConfig, ProtectionFollowsTheRequestAndAnIncompleteKeyIsDamage) {
    const std::string hash16 = "AAECAwQFBgcICQoLDA0ODw=="; // Base64 of 16 bytes, too short a key
    struct Case {
        ApiAuthConfig record;
        std::optional<ApiAuthDamage> damage;
    };
    // Hash and salt must be Base64 of 32 and 16 bytes. An empty text, a '!', a 16-byte hash and
    // hash44 in the salt's place all give incompleteKey, and any key text under protection off
    // gives keyWithoutProtection. isProtectionActive follows passwordEnabled in every case,
    // damaged or not.
    for (const Case& c : std::vector<Case>{
             {{true, hash44, salt24}, std::nullopt},
             {{false, "", ""}, std::nullopt},
             {{true, hash44, ""}, ApiAuthDamage::incompleteKey},
             {{true, "", salt24}, ApiAuthDamage::incompleteKey},
             {{true, "", ""}, ApiAuthDamage::incompleteKey},
             {{true, "not Base64!", salt24}, ApiAuthDamage::incompleteKey},
             {{true, hash16, salt24}, ApiAuthDamage::incompleteKey},
             {{true, hash44, hash44}, ApiAuthDamage::incompleteKey},
             {{false, hash44, salt24}, ApiAuthDamage::keyWithoutProtection},
             {{false, "", salt24}, ApiAuthDamage::keyWithoutProtection},
         }) {
        // The record's JSON names the failing case, or "?" if it cannot be encoded.
        SCOPED_TRACE(APIJSON::encode(c.record).value_or("?"));
        EXPECT_EQ(c.record.isProtectionActive(), c.record.passwordEnabled);
        EXPECT_EQ(damageOf(c.record), c.damage);
    }
    // The default is the one record here that is both off and undamaged.
    EXPECT_EQ(ApiAuthConfig::defaultConfig(), (ApiAuthConfig{false, "", ""}));
}

TEST(ApiAuthConfigJSON, WritesCompactSortedMembers) {
    // Encoding gives the same bytes as disabledFile and enabledFile, so files from the writer can
    // be compared as strings.
    EXPECT_EQ(APIJSON::encoder().encode(ApiAuthConfig::defaultConfig()), disabledFile);
    EXPECT_EQ(APIJSON::encoder().encode(ApiAuthConfig{true, hash44, salt24}), enabledFile(hash44, salt24));
}

TEST(ApiAuthConfigJSON, ReadsAllThreeMembersStrictly) {
    const ApiAuthConfig expected{true, hash44, salt24};
    const std::string members = R"("passwordHash":")" + hash44 + R"(","passwordSalt":")" + salt24 + R"(")";
    // Member order does not matter and unknown members such as "extra" are skipped, but each of
    // the three members must be present with its own JSON type.
    EXPECT_EQ(APIJSON::decoder().decode<ApiAuthConfig>(R"({"passwordEnabled":true,)" + members + "}"),
              expected);
    EXPECT_EQ(
        APIJSON::decoder().decode<ApiAuthConfig>(R"({"extra":[1],"passwordEnabled":true,)" + members + "}"),
        expected);

    // Each text must fail to decode: missing members, null, a string or a number for the boolean,
    // a number or null for a text, an array around the object, an unterminated object and the
    // empty text.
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
    // With protection off, makeConfig returns the default record whatever the password, even one
    // too short for protection on.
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
    // Each too-short text has at most three grapheme clusters even when it has far more code
    // points; three family emoji are 21 code points. Four clusters are enough, so the minimum is
    // four.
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
        // The record's hash and salt verify against the same text, so makeConfig hashes the
        // password as given.
        EXPECT_TRUE(PasswordHasher::verify(longEnough, config->passwordHash, config->passwordSalt))
            << longEnough;
    }
}

TEST(ApiAuthConfigWriter, DrawsANewSaltForEveryRecord) {
    // Two records for one password differ in salt and therefore in hash; the sizes are the Base64
    // lengths of a 32-byte hash and a 16-byte salt.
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
    // Neither a nor b exists yet, so write has to create both folders.
    const auto file = directory / "a" / "b" / "api-auth.json";
    ASSERT_TRUE(ApiAuthConfigWriter::write(ApiAuthConfig::defaultConfig(), file).has_value());
    EXPECT_EQ(readFile(file), disabledFile);

    ASSERT_TRUE(ApiAuthConfigWriter::write(ApiAuthConfig{true, hash44, salt24}, file).has_value());
    EXPECT_TRUE(isEnabledFile(readFile(file))) << readFile(file);
    // After two writes the folder holds one entry, so no temporary file from the replacement
    // remains.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1)
        << "no auxiliary file is left behind";
}

// Folder and encoder errors pass through as they are; only the final write is writeFailed.
TEST(ApiAuthConfigWriter, TellsWhichStepFailed) {
    const TemporaryDirectory directory;
    writeFile(directory / "plain-file", "x");
    // A plain file in the folder chain makes folder creation fail; that error stays a
    // std::error_code and maps to no save error.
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
    // The directory in the file's place and its contents survive the failed write.
    EXPECT_TRUE(std::filesystem::is_directory(directory / "occupied" / "api-auth.json" / "inside"));

    // Text that is not UTF-8 cannot be written as JSON; nothing reaches the disk.
    const auto encodeError = ApiAuthConfigWriter::write(ApiAuthConfig{true, "\xff\xfe", salt24},
                                                        directory / "new" / "api-auth.json");
    ASSERT_FALSE(encodeError.has_value());
    // The reason is the encoder's JSONError, not a file-system error.
    EXPECT_TRUE(std::holds_alternative<JSONError>(encodeError.error().reason));
    EXPECT_FALSE(std::filesystem::exists(directory / "new" / "api-auth.json"));
}

// A store on a file in a temporary folder, with the log lines it reports.
class ApiAuthConfigStoreTest : public ::testing::Test {
protected:
    // The folder of `file` is created up front, and the file itself is left absent, which is the
    // state the first tests expect.
    ApiAuthConfigStoreTest() { std::filesystem::create_directories(file.parent_path()); }

    // Returns a copy taken under the lock, since the store may log from other threads while a test
    // reads.
    std::vector<std::string> logLines() const {
        const std::lock_guard guard(logLock);
        return lines;
    }
    void clearLog() {
        const std::lock_guard guard(logLock);
        lines.clear();
    }
    // The callback appends under the same lock, so lines logged from several threads are kept
    // whole and in the order they were appended.
    ApiAuthConfigStore::LogCallback recorder() {
        return [this](const std::string& line) {
            const std::lock_guard guard(logLock);
            lines.push_back(line);
        };
    }
    // As the writers write it: replaced whole, root's (here this user's) alone.
    void writeRecord(const std::string& bytes) {
        // Mode 0600 leaves the file readable by its owner alone, so load finds nothing to repair
        // and logs only its loaded line.
        ASSERT_TRUE(support::writeFileAtomically(file, bytes, 0600));
    }
    // For notJSON this is damagedPrefix, describe(notJSON) and damagedEnd joined with no
    // separator.
    static std::string damagedLine(ApiAuthDamage damage) {
        return std::string(damagedPrefix) + std::string(describe(damage)) + std::string(damagedEnd);
    }

    TemporaryDirectory directory;
    // Declared after directory so it can be built from it; store comes after file and the log
    // members, so its constructor gets a built path and a recorder whose lock and list already
    // exist.
    std::filesystem::path file = directory / "config" / "api-auth.json";
    mutable std::mutex logLock;
    std::vector<std::string> lines;
    // No group may read the file but where a test says so, whatever accounts the machine has.
    ApiAuthConfigStore store{recorder(), file, std::nullopt, std::nullopt};
};

TEST_F(ApiAuthConfigStoreTest, AcceptsEveryPasswordBeforeTheFirstLoad) {
    EXPECT_FALSE(store.isProtectionActive());
    EXPECT_EQ(store.currentConfig(), ApiAuthConfig::defaultConfig());
    EXPECT_EQ(store.currentStatus().state, ApiAuthFileState::absent);
    // Before the first load the store holds the default record and reports the file as absent, so
    // any password passes, even the empty one, and nothing is logged.
    EXPECT_TRUE(store.verify(""));
    EXPECT_TRUE(store.verify("anything"));
    EXPECT_TRUE(logLines().empty());
}

// Only a missing file switches protection off without a record; whatever else is in the
// file's place and is no usable record keeps it on with the key unknown, so that no password
// is accepted, and says why in fixed words, never with the file's bytes (the hash is the key).
TEST_F(ApiAuthConfigStoreTest, OnlyAMissingFileOrAUsableRecordDecidesProtection) {
    // Confirms that hash44 and salt24 belong to this password, so verify can be expected to pass
    // wherever the key is known.
    const auto verifying =
        PasswordHasher::hash("correct horse battery staple", support::base64Decode(salt24).value());
    ASSERT_TRUE(verifying.has_value());
    ASSERT_EQ(verifying->hash, hash44);
    const std::string activeFile = enabledFile(hash44, salt24);
    // Returns a case step that writes `bytes` as the whole file with mode 0600.
    const auto contents = [this](std::string bytes) {
        return [this, bytes] {
            writeRecord(bytes);
        };
    };
    struct Case {
        std::string name;
        std::function<void()> makeFile; // from no file
        ApiAuthFileState state;
        std::optional<ApiAuthDamage> damage;
        std::string expectedLine; // for the valid and absent ones
    };
    // Text that is not exactly one JSON value is notJSON, and valid JSON of the wrong shape or
    // types is notARecord. A record that breaks the key rules is incompleteKey or
    // keyWithoutProtection. Anything in the file's place other than a regular file, links
    // included, is notARegularFile.
    const std::vector<Case> cases = {
        {"protection on", contents(activeFile), ApiAuthFileState::valid, std::nullopt,
         std::string(loadedEnabled)},
        {"protection off", contents(disabledFile), ApiAuthFileState::valid, std::nullopt,
         std::string(loadedDisabled)},
        {"no file", [] {}, ApiAuthFileState::absent, std::nullopt, std::string(notFound)},
        {"0 bytes", contents(""), ApiAuthFileState::damaged, ApiAuthDamage::notJSON, {}},
        {"truncated",
         contents(activeFile.substr(0, activeFile.size() - 1)),
         ApiAuthFileState::damaged,
         ApiAuthDamage::notJSON,
         {}},
        {"a NUL after the record",
         contents(activeFile + std::string("\0junk", 5)),
         ApiAuthFileState::damaged,
         ApiAuthDamage::notJSON,
         {}},
        {"a second object",
         contents(activeFile + disabledFile),
         ApiAuthFileState::damaged,
         ApiAuthDamage::notJSON,
         {}},
        {"null", contents("null"), ApiAuthFileState::damaged, ApiAuthDamage::notARecord, {}},
        {"[]", contents("[]"), ApiAuthFileState::damaged, ApiAuthDamage::notARecord, {}},
        {"{}", contents("{}"), ApiAuthFileState::damaged, ApiAuthDamage::notARecord, {}},
        {"a string for passwordEnabled",
         contents(R"({"passwordEnabled":"true","passwordHash":")" + hash44 + R"(","passwordSalt":")" +
                  salt24 + R"("})"),
         ApiAuthFileState::damaged,
         ApiAuthDamage::notARecord,
         {}},
        {"an empty salt",
         contents(enabledFile(hash44, "")),
         ApiAuthFileState::damaged,
         ApiAuthDamage::incompleteKey,
         {}},
        {"an empty hash",
         contents(enabledFile("", salt24)),
         ApiAuthFileState::damaged,
         ApiAuthDamage::incompleteKey,
         {}},
        {"a hash that is not Base64",
         contents(enabledFile("bm90IGEga2V5!", salt24)),
         ApiAuthFileState::damaged,
         ApiAuthDamage::incompleteKey,
         {}},
        {"protection off with a key",
         contents(R"({"passwordEnabled":false,"passwordHash":")" + hash44 + R"(","passwordSalt":")" + salt24 +
                  R"("})"),
         ApiAuthFileState::damaged,
         ApiAuthDamage::keyWithoutProtection,
         {}},
        {"a folder",
         [this] { std::filesystem::create_directories(file / "inside"); },
         ApiAuthFileState::damaged,
         ApiAuthDamage::notARegularFile,
         {}},
        {"a dangling link",
         [this] { std::filesystem::create_symlink(directory / "nowhere", file); },
         ApiAuthFileState::damaged,
         ApiAuthDamage::notARegularFile,
         {}},
        {"a link to a good file",
         [this, activeFile] {
             // A good record reached through a symbolic link is still damaged; the file's own
             // place must hold a regular file.
             ASSERT_TRUE(support::writeFileAtomically(directory / "elsewhere.json", activeFile, 0600));
             std::filesystem::create_symlink(directory / "elsewhere.json", file);
         },
         ApiAuthFileState::damaged,
         ApiAuthDamage::notARegularFile,
         {}},
        {"a pipe",
         [this] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         ApiAuthFileState::damaged,
         ApiAuthDamage::notARegularFile,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from protection off, so a load that kept the old record shows.
        std::filesystem::remove_all(file);
        writeRecord(disabledFile);
        store.load();
        ASSERT_FALSE(store.isProtectionActive());
        // Removing the file again before makeFile lets folders, links and pipes take the file's
        // place.
        std::filesystem::remove_all(file);
        c.makeFile();
        // The log is cleared after the off load, so only this case's line is checked.
        clearLog();
        store.load();

        const ApiAuthStatus status = store.currentStatus();
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.damage, c.damage);
        const bool damaged = c.state == ApiAuthFileState::damaged;
        // Protection is on for every damaged case and for the on record; only the off record and
        // the missing file turn it off.
        const bool active = damaged || c.expectedLine == loadedEnabled;
        EXPECT_EQ(store.isProtectionActive(), active);
        // The key is known only for a usable on record.
        EXPECT_EQ(status.isKeyKnown(), active && !damaged);
        // The right password passes everywhere except under damage: with protection off any
        // password passes, and a usable on record accepts it.
        EXPECT_EQ(store.verify("correct horse battery staple"), !damaged);
        // A password that differs by one letter's case passes only when protection is off.
        EXPECT_EQ(store.verify("Correct horse battery staple"), !active);
        const auto logged = logLines();
        // Each load logs exactly one line.
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0], damaged ? damagedLine(*c.damage) : c.expectedLine);
        // The first 8 characters of the hash must not appear in the line, so no bytes of a record
        // are copied into it.
        EXPECT_FALSE(logged[0].contains(hash44.substr(0, 8))) << "the key never reaches the log";
    }
}

// Until destroyed, the process may open no further descriptor: its soft limit is set to the
// lowest free one, so the next open fails with EMFILE.
class NoFreeDescriptors {
public:
    // The limit is saved first for the destructor. dup(0) returns the lowest free descriptor, say
    // 5 when 0 to 4 are open; after it is closed, a soft limit of 5 makes every later open fail
    // with EMFILE, since descriptors must stay below the limit.
    NoFreeDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    // Restores the saved limits so that later code can open files again.
    ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

// A file that is there but cannot be read this time is protected with the key unknown, not
// the record last loaded: it may be a new file that switched protection on. The error is
// logged once while it lasts, and the next load that can read the file takes it.
TEST_F(ApiAuthConfigStoreTest, AReadErrorKeepsProtectionOnWithTheKeyUnknownUntilTheFileIsRead) {
    // The file is loaded once as off, then replaced by an on record that the next two loads cannot
    // open.
    writeRecord(disabledFile);
    store.load();
    ASSERT_FALSE(store.isProtectionActive());
    writeRecord(enabledFile(hash44, salt24));
    {
        const NoFreeDescriptors exhausted;
        store.load();
        // Two loads during the exhaustion still log only one line, since the error is reported
        // once while it lasts.
        store.load();
    }
    EXPECT_TRUE(store.isProtectionActive()) << "EMFILE";
    EXPECT_EQ(store.currentStatus().damage, ApiAuthDamage::unreadable);
    EXPECT_FALSE(store.currentStatus().readFrom.has_value()) << "no reading to count as seen";
    EXPECT_FALSE(store.verify("correct horse battery staple"));
    // With descriptors free again, the next load reads the on record and the key becomes known.
    store.load();
    EXPECT_TRUE(store.currentStatus().isKeyKnown());
    EXPECT_TRUE(store.verify("correct horse battery staple"));

    const auto logged = logLines();
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0], loadedDisabled);
    // The unreadable line adds ": " and the system's text for the error, here EMFILE, after the
    // description.
    EXPECT_EQ(logged[1], std::string(damagedPrefix) + std::string(describe(ApiAuthDamage::unreadable)) +
                             ": " + std::generic_category().message(EMFILE) + std::string(damagedEnd));
    EXPECT_EQ(logged[2], loadedEnabled);
}

// A file others could read, or that is not the expected owner's, is made the owner's with mode
// 0600 on the descriptor read, and the log says the key may have leaked; its record is used.
TEST_F(ApiAuthConfigStoreTest, RepairsAFileOpenToOthersAndSaysTheKeyMayHaveLeaked) {
    const std::string leaked = ". The password hash may have leaked: set a new API password";
    // Each mode gives the group or others some access; the store must reset it to 0600 and log one
    // repair line before the loaded line.
    for (const mode_t mode : std::initializer_list<mode_t>{0644, 0640, 0604, 0660, 0666, 0704}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(support::writeFileAtomically(file, enabledFile(hash44, salt24), mode));
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        clearLog();
        store.load();
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_TRUE(store.currentStatus().isKeyKnown());
        char modeText[8];
        // The old mode is shown as four octal digits, such as 0644.
        std::snprintf(modeText, sizeof modeText, "%04o", static_cast<unsigned>(mode));
        EXPECT_THAT(logLines(),
                    ::testing::ElementsAre("api-auth.json was open to other users (owner " +
                                               std::to_string(::geteuid()) + ", mode " + modeText +
                                               "); made owner " + std::to_string(::geteuid()) +
                                               ", mode 0600" + leaked,
                                           loadedEnabled));
    }
    // The same file as it should be: nothing to report.
    clearLog();
    // A second load of the repaired file logs only the loaded line.
    store.load();
    EXPECT_THAT(logLines(), ::testing::ElementsAre(loadedEnabled));

    // Another owner: only root can hand the file to someone else and take it back.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing a file's owner needs root";
    }
    // chown with a gid of -1 changes the owner only, leaving the group as it was.
    constexpr uid_t nobody = 65534;
    ASSERT_EQ(::chown(file.c_str(), nobody, static_cast<gid_t>(-1)), 0);
    // This store expects owner 0, so it hands a file owned by 65534 back to root even though the
    // mode is already 0600.
    ApiAuthConfigStore rootOwned(recorder(), file, 0);
    clearLog();
    rootOwned.load();
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_THAT(logLines(), ::testing::ElementsAre("api-auth.json was open to other users (owner 65534, mode "
                                                   "0600); made owner 0, mode 0600" +
                                                       leaked,
                                                   loadedEnabled));
}

// The network part of the daemon reads the file through its group: that group's read is no
// exposure, and a file open beyond it is brought back to mode 0640, keeping the group.
TEST_F(ApiAuthConfigStoreTest, TheReadingGroupMayReadTheFileAndNothingMore) {
    const std::string leaked = ". The password hash may have leaked: set a new API password";
    // The last argument makes this process's group the reading group, so group read is allowed.
    ApiAuthConfigStore shared(recorder(), file, std::nullopt, ::getegid());
    const std::string owner = std::to_string(::geteuid());
    // Modes within 0640 are left as they are and log nothing. Any wider mode is cut to mode & 0640
    // and logs the repair line: 0660 and 0644 become 0640, and 0604 becomes 0600.
    const std::vector<std::pair<mode_t, std::string>> cases{
        {0640, ""},
        {0600, ""},
        {0660, "api-auth.json was open to other users (owner " + owner + ", mode 0660); made owner " + owner +
                   ", mode 0640" + leaked},
        {0644, "api-auth.json was open to other users (owner " + owner + ", mode 0644); made owner " + owner +
                   ", mode 0640" + leaked},
        {0604, "api-auth.json was open to other users (owner " + owner + ", mode 0604); made owner " + owner +
                   ", mode 0600" + leaked},
    };
    for (const auto& [mode, report] : cases) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(support::writeFileAtomically(file, enabledFile(hash44, salt24), mode));
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        clearLog();
        shared.load();
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, report.empty() ? mode : (mode & 0640));
        EXPECT_TRUE(shared.currentStatus().isKeyKnown());
        if (report.empty()) {
            EXPECT_THAT(logLines(), ::testing::ElementsAre(loadedEnabled));
        } else {
            EXPECT_THAT(logLines(), ::testing::ElementsAre(report, loadedEnabled));
        }
    }
}

// A file rewritten in place (truncated, then written in pieces) while it is loaded never reads
// as protection off: a part of it is damaged, which keeps protection on.
TEST_F(ApiAuthConfigStoreTest, AFileRewrittenInPlaceNeverReadsAsProtectionOff) {
    const std::string record = enabledFile(hash44, salt24);
    writeRecord(record);
    std::atomic<bool> writing = true;
    std::atomic<int> rewrites = 0;
    // The writer truncates the file in place and writes it back in 16-byte pieces, so a load may
    // see the file empty or partly written.
    std::jthread writer([&] {
        while (writing) {
            const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            for (std::size_t at = 0; at < record.size(); at += 16) {
                const std::size_t piece = std::min<std::size_t>(16, record.size() - at);
                ASSERT_EQ(::write(fd, record.data() + at, piece), static_cast<ssize_t>(piece));
            }
            ::close(fd);
            ++rewrites;
        }
    });
    // A second store with no log callback reads the file while it changes.
    ApiAuthConfigStore reader(nullptr, file);
    int load = 0;
    int off = 0;
    int keyKnown = 0;
    // Loads at least 300 times and until at least 50 rewrites are done, stopping as soon as a load
    // reads protection as off.
    for (; (load < 300 || rewrites < 50) && off == 0; ++load) {
        reader.load();
        off += reader.isProtectionActive() ? 0 : 1;
        keyKnown += reader.currentStatus().isKeyKnown() ? 1 : 0;
    }
    writing = false;
    EXPECT_EQ(off, 0) << "after " << load << " loads and " << rewrites << " rewrites";
    EXPECT_GT(keyKnown, 0) << "the whole file was read at least once";
}

TEST_F(ApiAuthConfigStoreTest, ReadsTheFileOfTheConfigurationFolderAtEachLoad) {
    const TemporaryDirectory first;
    const TemporaryDirectory second;
    ASSERT_TRUE(support::writeFileAtomically(first / "api-auth.json", disabledFile, 0600));
    // Built without a path, the store finds its file in the folder named by LVS_CONFIG_DIR, looked
    // up again at each load and save.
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
    // The first load finds the off record in first, the second finds no file in second, and the
    // save writes into second; first keeps its file.
    EXPECT_THAT(logLines(), ::testing::ElementsAre(loadedDisabled, notFound, savedEnabled));
    EXPECT_EQ(readFile(first / "api-auth.json"), disabledFile);
    EXPECT_TRUE(isEnabledFile(readFile(second / "api-auth.json")));
}

TEST_F(ApiAuthConfigStoreTest, SavesAFileThatAnotherStoreChecksPasswordsWith) {
    // Saving with protection on writes the file, updates the store's own record and logs the saved
    // line.
    ASSERT_TRUE(store.save(true, "hunter22").has_value());
    EXPECT_TRUE(store.isProtectionActive());
    const std::string written = readFile(file);
    EXPECT_TRUE(isEnabledFile(written)) << written;
    EXPECT_EQ(APIJSON::encoder().encode(store.currentConfig()), written);

    // A separate store reading the same file accepts only the exact password: another letter,
    // another case, a trailing space and the empty text all fail.
    ApiAuthConfigStore daemon(nullptr, file);
    daemon.load();
    EXPECT_EQ(daemon.currentConfig(), store.currentConfig());
    EXPECT_TRUE(daemon.verify("hunter22"));
    for (const std::string_view other : {"hunter23", "Hunter22", "hunter22 ", ""}) {
        EXPECT_FALSE(daemon.verify(other)) << other;
    }

    // Saving off ignores the password and writes disabledFile.
    ASSERT_TRUE(store.save(false, "ignored").has_value());
    EXPECT_EQ(readFile(file), disabledFile);
    EXPECT_FALSE(store.isProtectionActive());
    EXPECT_THAT(logLines(), ::testing::ElementsAre(savedEnabled, savedDisabled));
}

TEST_F(ApiAuthConfigStoreTest, SavesToAGivenLocationCreatingItsFolders) {
    const auto elsewhere = directory / "not" / "yet" / "there" / "api-auth.json";
    // A save to a given path writes there and creates its folders, leaving the store's own file
    // absent.
    ASSERT_TRUE(store.save(false, "", elsewhere).has_value());
    EXPECT_EQ(readFile(elsewhere), disabledFile);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A refused or failed save leaves the file, the record and the log as they were.
TEST_F(ApiAuthConfigStoreTest, FailedSavesChangeNothing) {
    ASSERT_TRUE(store.save(true, "first password").has_value());
    const ApiAuthConfig saved = store.currentConfig();
    const std::string written = readFile(file);

    // "abc" has three characters, under the minimum of four, so it is refused before anything is
    // written.
    const auto tooShort = store.save(true, "abc");
    ASSERT_FALSE(tooShort.has_value());
    EXPECT_EQ(tooShort.error().saveError(), ApiAuthSaveError::passwordTooShort);

    std::filesystem::create_directories(directory / "occupied" / "api-auth.json" / "inside");
    // A directory in the file's place makes the write fail.
    const auto unwritable = store.save(false, "", directory / "occupied" / "api-auth.json");
    ASSERT_FALSE(unwritable.has_value());
    EXPECT_EQ(unwritable.error().saveError(), ApiAuthSaveError::writeFailed);

    // Neither failure changed the record, the file or the log.
    EXPECT_EQ(store.currentConfig(), saved);
    EXPECT_EQ(readFile(file), written);
    EXPECT_THAT(logLines(), ::testing::ElementsAre(savedEnabled));
}

// The callback may use the store: the lock is released before it runs, and the new record
// is already in place.
TEST_F(ApiAuthConfigStoreTest, LogsAfterReleasingTheLock) {
    std::vector<bool> activeWhenLogged;
    // self is set after construction because the callback needs the store's own address; the
    // lambda captures it by reference.
    ApiAuthConfigStore* self = nullptr;
    ApiAuthConfigStore reentrant(
        [&](const std::string&) { activeWhenLogged.push_back(self->isProtectionActive()); }, file);
    self = &reentrant;
    ASSERT_TRUE(reentrant.save(true, "four").has_value());
    reentrant.load();
    std::filesystem::remove(file);
    reentrant.load();
    // These are the values isProtectionActive returned inside the callback: true after the save,
    // true after reloading the on record, and false once the file is gone, so each record was in
    // place when its line was logged.
    EXPECT_THAT(activeWhenLogged, ::testing::ElementsAre(true, true, false));
}

// Saves, loads and checks from several threads at once: every load sees a whole file (never
// a parse failure), every line is one of the store's messages, and the last file is whole.
TEST_F(ApiAuthConfigStoreTest, StaysConsistentUnderConcurrentUse) {
    // Protection starts on with this password, so verify passes at every instant: the on record
    // accepts it and the off record accepts anything.
    ASSERT_TRUE(store.save(true, "shared secret").has_value());
    std::atomic<int> saversRunning = 2;
    std::atomic<int> failedSaves = 0;
    {
        std::vector<std::jthread> threads;
        for (int saver = 0; saver < 2; ++saver) {
            threads.emplace_back([&, saver] {
                for (int round = 0; round < 12; ++round) {
                    // The two savers alternate on and off out of phase; in round 0, saver 0 saves
                    // on and saver 1 saves off.
                    const bool enabled = (round + saver) % 2 == 0;
                    if (!store.save(enabled, "shared secret")) {
                        ++failedSaves;
                    }
                }
                // The loaders and the checker run until both savers have finished their 12 saves
                // each.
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
    // The jthreads joined when the block closed, so every thread is done here.
    EXPECT_EQ(failedSaves, 0);
    const std::set<std::string_view> messages = {loadedEnabled, loadedDisabled, savedEnabled, savedDisabled};
    const auto logged = logLines();
    // 24 saves plus the first one give at least 25 lines.
    EXPECT_GE(logged.size(), 25u);
    for (const std::string& line : logged) {
        EXPECT_TRUE(messages.contains(line)) << line;
    }
    const std::string last = readFile(file);
    // The final file is one of the two whole records, and the folder holds nothing else.
    EXPECT_TRUE(last == disabledFile || isEnabledFile(last)) << last;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

} // namespace
} // namespace lumivane
