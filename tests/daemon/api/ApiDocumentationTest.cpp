// docs/api.md is what third parties write clients from: its worked examples and its table of
// routes must be what the daemon computes and serves.

#include "TemporaryDirectory.h"
#include "lumivane/PasswordHasher.h"
#include "lumivane/daemon/api/ProofScheme.h"
#include "lumivane/daemon/api/RouteTable.h"
#include "lumivane/support/Base64.h"

#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace lumivane::daemon::api {
namespace {

using namespace ProofScheme;

std::string apiDocument() {
    return testing::readFile(std::filesystem::path(LVS_SOURCE_DIR) / "docs" / "api.md");
}

// The text of the fenced block that follows `<!-- example: <name> -->`, without its fences.
std::string exampleBlock(const std::string& document, const std::string& name) {
    const std::string marker = "<!-- example: " + name + " -->\n```text\n";
    const std::size_t start = document.find(marker);
    if (start == std::string::npos) {
        ADD_FAILURE() << "docs/api.md has no example \"" << name << "\"";
        return {};
    }
    const std::size_t begin = start + marker.size();
    const std::size_t end = document.find("\n```", begin);
    return document.substr(begin, end - begin);
}

// "name: value" lines of an example block.
std::map<std::string, std::string> exampleValues(const std::string& document, const std::string& name) {
    std::map<std::string, std::string> values;
    std::istringstream lines(exampleBlock(document, name));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(':');
        const std::string value = line.substr(colon + 1);
        values[line.substr(0, colon)] = value.empty() ? value : value.substr(1);
    }
    return values;
}

TEST(ApiDocumentationTest, TheExampleKeyIsThePasswordsHash) {
    auto example = exampleValues(apiDocument(), "key");
    EXPECT_EQ(example["iterations"], std::to_string(PasswordHasher::iterations));
    const auto key = deriveKey(example["password"], example["salt"]);
    ASSERT_TRUE(key);
    EXPECT_EQ(support::base64Encode(*key), example["key"]);
}

TEST(ApiDocumentationTest, TheExampleRequestsAreSignedAsTheDaemonChecks) {
    const std::string document = apiDocument();
    const auto key = keyFromStoredHash(exampleValues(document, "key")["key"]);
    ASSERT_TRUE(key);
    for (const std::string name : {"session request", "nonce request"}) {
        SCOPED_TRACE(name);
        auto example = exampleValues(document, name);
        const Credential credential =
            name == "nonce request"
                ? Credential(NonceCredential{example["nonce"]})
                : Credential(SessionCredential{example["session"], std::stoull(example["counter"])});
        const std::optional<std::int64_t> deadline = std::stoll(example["deadline"]);
        EXPECT_EQ(bodyDigest(example["body"]), example["body digest"]);
        const std::string canonical =
            canonicalString(example["method"], example["target"], example["body"], credential, deadline);
        EXPECT_EQ(canonical, exampleBlock(document, name + " canonical"));
        EXPECT_EQ(support::base64Encode(computeProof(*key, canonical)), example["proof"]);
        EXPECT_EQ(authorizationFor(*key, example["method"], example["target"], example["body"], credential,
                                   deadline),
                  example["Authorization"]);
        const auto parsed = parseAuthorization(example["Authorization"]);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->credential, credential);
        EXPECT_EQ(parsed->deadline, deadline);
    }
}

TEST(ApiDocumentationTest, TheRoutesTableIsTheRoutersTable) {
    const std::string document = apiDocument();
    const std::regex row(R"(\n\| (GET|POST|PUT|DELETE) \| `([^`]+)` \|)");
    std::set<std::string> documented;
    for (auto match = std::sregex_iterator(document.begin(), document.end(), row);
         match != std::sregex_iterator(); ++match) {
        documented.insert((*match)[1].str() + " " + (*match)[2].str());
    }
    std::set<std::string> served;
    for (const Route& route : routeTable()) {
        served.insert(std::string(route.method) + " " + std::string(route.pathTemplate));
    }
    EXPECT_EQ(documented, served);
}

} // namespace
} // namespace lumivane::daemon::api
