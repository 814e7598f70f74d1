/*
 * Tests TlsIdentity::loadOrCreate on a data folder inside a temporary directory: the first call
 * makes a key, a certificate and a fingerprint file with set modes, later calls reuse a sound
 * pair, a key readable by others is narrowed and reported, and a missing, damaged, mismatched,
 * linked or foreign-owned key leads to a new pair. The fixture's path helpers all resolve under
 * that temporary folder.
 */
#include "lumivane/daemon/http/TlsIdentity.h"

#include "TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

namespace lumivane::daemon::http {
namespace {

using lumivane::testing::readFile;
using lumivane::testing::TemporaryDirectory;

// lstat reports a link itself rather than its target; masking with 07777 drops the file type bits
// so 0600 compares directly.
mode_t modeOf(const std::filesystem::path& file) {
    struct stat status {};
    ::lstat(file.c_str(), &status);
    return status.st_mode & 07777;
}

class TlsIdentityTest : public ::testing::Test {
protected:
    std::filesystem::path data() const { return folder / "data"; }
    std::filesystem::path key() const { return data() / TlsIdentity::keyFileName; }
    std::filesystem::path certificate() const { return data() / TlsIdentity::certificateFileName; }
    std::filesystem::path fingerprintFile() const { return data() / TlsIdentity::fingerprintFileName; }

    TemporaryDirectory folder;
};

TEST_F(TlsIdentityTest, MadeOnceWithAPrivateKeyAndReusedAfter) {
    const auto first = TlsIdentity::loadOrCreate(data());
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->created());
    // 32 uppercase hex pairs joined by colons.
    EXPECT_TRUE(std::regex_match(first->fingerprint(), std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}")));
    // The fingerprint is that of the certificate as written to disk.
    EXPECT_EQ(first->fingerprint(), TlsIdentity::fingerprintOf(readFile(certificate())));
    EXPECT_EQ(readFile(fingerprintFile()), first->fingerprint() + "\n");
    EXPECT_EQ(modeOf(key()), 0600u);
    EXPECT_EQ(modeOf(certificate()), 0644u);
    EXPECT_EQ(modeOf(fingerprintFile()), 0644u);
    EXPECT_NE(first->privateKeyPem().find("BEGIN PRIVATE KEY"), std::string::npos);
    // A key made with mode 0600 was never exposed.
    EXPECT_FALSE(first->exposedKeyMode().has_value());

    // A key left readable by others is narrowed and reported (it may have leaked), and the
    // fingerprint file is written again.
    ASSERT_EQ(::chmod(key().c_str(), 0644), 0);
    // Removing the fingerprint file shows a reload writes it again.
    std::filesystem::remove(fingerprintFile());
    const auto second = TlsIdentity::loadOrCreate(data());
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->created());
    EXPECT_EQ(second->fingerprint(), first->fingerprint());
    EXPECT_EQ(modeOf(key()), 0600u);
    // The mode found before narrowing is reported.
    EXPECT_EQ(second->exposedKeyMode(), 0644u);
    EXPECT_EQ(readFile(fingerprintFile()), first->fingerprint() + "\n");
    // The key is already 0600 by now, so nothing is reported.
    const auto third = TlsIdentity::loadOrCreate(data());
    ASSERT_TRUE(third) << third.error();
    EXPECT_FALSE(third->exposedKeyMode().has_value());
}

TEST_F(TlsIdentityTest, MadeAnewWhenThePairIsMissingDamagedMismatchedOrALink) {
    const auto original = TlsIdentity::loadOrCreate(data());
    ASSERT_TRUE(original) << original.error();
    const std::string keepKey = readFile(key());
    const std::string keepCertificate = readFile(certificate());
    const std::filesystem::path elsewhere = folder / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    // A second pair supplies a foreign certificate and a target for the link step.
    const auto other = TlsIdentity::loadOrCreate(elsewhere);
    ASSERT_TRUE(other);

    // Each damage is applied to the pair the previous step made.
    struct Step {
        std::string what;
        std::function<void()> damage;
    };
    const std::vector<Step> steps{
        {"key missing",
         [&] {
             std::filesystem::remove(key());
         }},
        {"certificate missing",
         [&] {
             std::filesystem::remove(certificate());
         }},
        {"key damaged",
         [&] {
             std::filesystem::resize_file(key(), 40);
         }},
        {"certificate of another key",
         [&] {
             // A certificate that does not belong to the key.
             std::filesystem::copy_file(elsewhere / TlsIdentity::certificateFileName, certificate(),
                                        std::filesystem::copy_options::overwrite_existing);
         }},
        {"key is a link",
         [&] {
             std::filesystem::remove(key());
             // The key becomes a symlink to the other pair's key.
             std::filesystem::create_symlink(elsewhere / TlsIdentity::keyFileName, key());
         }},
    };
    std::string previous = original->fingerprint();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.damage();
        const auto made = TlsIdentity::loadOrCreate(data());
        ASSERT_TRUE(made) << made.error();
        EXPECT_TRUE(made->created());
        // Every step yields a new pair, different from the one before.
        EXPECT_NE(made->fingerprint(), previous);
        EXPECT_EQ(readFile(fingerprintFile()), made->fingerprint() + "\n");
        // The link is replaced by a regular file with mode 0600.
        EXPECT_FALSE(std::filesystem::is_symlink(key()));
        EXPECT_EQ(modeOf(key()), 0600u);
        previous = made->fingerprint();
    }
    // The link's target was never written.
    EXPECT_EQ(TlsIdentity::fingerprintOf(readFile(elsewhere / TlsIdentity::certificateFileName)),
              other->fingerprint());
    // After all the steps, neither the key nor the certificate is the one first made.
    EXPECT_NE(keepKey, readFile(key()));
    EXPECT_NE(keepCertificate, readFile(certificate()));
}

TEST_F(TlsIdentityTest, AKeyOwnedBySomeoneElseIsNotServedWith) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the key to nobody";
    }
    const auto original = TlsIdentity::loadOrCreate(data());
    ASSERT_TRUE(original);
    // 65534 for user and group; the reload makes a new key owned by uid 0, the user running the
    // test.
    ASSERT_EQ(::chown(key().c_str(), 65534, 65534), 0);
    const auto made = TlsIdentity::loadOrCreate(data());
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(made->created());
    EXPECT_NE(made->fingerprint(), original->fingerprint());
    struct stat status {};
    ::stat(key().c_str(), &status);
    EXPECT_EQ(status.st_uid, 0u);
}

} // namespace
} // namespace lumivane::daemon::http
