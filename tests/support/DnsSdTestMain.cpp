// main() of the test programs that run on a private DNS-SD network: the process moves into its
// own network and mount namespaces before GoogleTest starts a thread.
#include "PrivateDnsSdNetwork.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (as ctest does before each run) needs no network.
    if (!GTEST_FLAG_GET(list_tests)) {
        lumivane::testing::PrivateDnsSdNetwork::enterNamespaces();
    }
    return RUN_ALL_TESTS();
}
