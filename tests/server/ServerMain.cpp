// One private Firebird server for the whole program. A server that cannot start fails the run
// with its reason and output, and every case fails with it (a fatal failure here would only
// mark the cases skipped).
#include "tests/support/FirebirdServer.h"

#include <gtest/gtest.h>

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
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment);
    return RUN_ALL_TESTS();
}
