// One private Firebird server for the whole program. A server that cannot start fails the run
// with its reason and output, and every case fails with it (a fatal failure here would only
// mark the cases skipped).
#include "tests/support/FirebirdServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

class ServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        try {
            tolva::test::FirebirdServer::shared();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    void TearDown() override { tolva::test::FirebirdServer::stopShared(); }
};

}  // namespace

int main(int argc, char** argv)
{
    tolva::test::clearOperatorSettings();
    // For the support's own test: a process that starts a server, names its port and folder and
    // waits to be killed.
    if (argc == 2 && std::strcmp(argv[1], "--start-server-and-wait") == 0) {
        try {
            tolva::test::FirebirdServer server;
            std::printf("%d %s\n", server.port(), server.folder().c_str());
            std::fflush(stdout);
            for (;;)
                ::pause();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 2;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment);
    return RUN_ALL_TESTS();
}
