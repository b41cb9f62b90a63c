// The program taking a delivery for review (TOLVA_START_UPDATE=review, the review answered on its
// standard input), killed with SIGKILL in the run, in the review and in the rejection, started
// again and answered: the database ends, table by table, as the answer said.
#include "tarvex/main/TarvexStartup.h"
#include "tests/tarvex/main/ReviewProcess.h"
#include "tests/tarvex/main/UpdateRunTestSupport.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sys/wait.h>
#include <unistd.h>

namespace tolva::tarvex {
namespace {

namespace fs = std::filesystem;
using testing::Checker;
using Contents = std::map<std::string, std::vector<std::string>>;

using test::ReviewProcess;

struct Installation {
    explicit Installation(const fs::path& root) : root(root)
    {
        fs::create_directories(programs);
        fs::copy_file(TARVEX_EXE, programs / "Tarvex");
        test::createDatabaseFromSchema(database);
        testing::writeProductIni(programs / "Tolva.ini", database.string());
    }
    void lay(const tools::WholeDeliveryOptions& options)
    {
        tools::WholeDeliveryOptions o = options;
        o.programFolder = programs;
        tools::layDelivery(root / "Tarvex", o);
    }
    std::unique_ptr<ReviewProcess> start() { return std::make_unique<ReviewProcess>(programs, root / "out.txt"); }
    Contents contents() const
    {
        Checker checker(database.string());
        return testing::tableContents(checker);
    }
    fs::path root;
    fs::path programs = root / "Programs";
    fs::path database = root / "tolva.fdb";
};

tools::WholeDeliveryOptions delivery(int sequence)
{
    tools::WholeDeliveryOptions first;
    first.baseRecords = 150;
    first.inserts = 20;
    first.updates = 20;
    first.deletes = 10;
    return sequence == 0 ? first : tools::laterDelivery(first, sequence);
}

// The tables whose rows differ, with their row counts: a short message for a long comparison.
std::vector<std::string> differences(const Contents& got, const Contents& want)
{
    std::vector<std::string> names;
    for (const auto& [table, rows] : want) {
        const auto found = got.find(table);
        const std::size_t count = found == got.end() ? 0 : found->second.size();
        if (found == got.end() || found->second != rows)
            names.push_back(table + " (" + std::to_string(count) + " rows, want " + std::to_string(rows.size()) + ")");
    }
    return names;
}

std::string shownDate(const std::string& yyyymmdd)
{
    return yyyymmdd.substr(6, 2) + "." + yyyymmdd.substr(4, 2) + "." + yyyymmdd.substr(0, 4);
}

enum class KillIn { Run, Review, Rejection };
struct KillCase {
    const char* name;
    int sequence;     // the delivery taken for review: 0 the first, 1 the next
    KillIn moment;
    bool reject;      // the answer after the restart
};

// What the program writes before the review, and the states to compare with, per delivery.
struct Reference {
    Contents before;    // before the delivery was taken
    Contents accepted;  // the delivery taken and accepted without a kill
    std::uint64_t toReview = 0;  // bytes a run writes until its review opens
};

class ReviewKillProgram : public ::testing::TestWithParam<KillCase> {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new test::TempDir("tolva-review-kill");
        Installation reference(dir_->file("reference"));
        for (int sequence : {0, 1}) {
            reference.lay(delivery(sequence));
            Reference& r = references_[sequence];
            r.before = reference.contents();
            auto process = reference.start();
            ASSERT_TRUE(process->waitForReview()) << process->output();
            r.toReview = process->written();
            process->answer("übernehmen");
            ASSERT_EQ(process->wait(), 0) << process->output();
            r.accepted = reference.contents();
        }
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static inline test::TempDir* dir_ = nullptr;
    static inline std::map<int, Reference> references_;
};

TEST_P(ReviewKillProgram, RestartedAndAnsweredEndsAsTheQuestionSaid)
{
    const KillCase c = GetParam();
    const Reference& reference = references_.at(c.sequence);
    Installation installation(dir_->file(c.name));
    for (int sequence = 0; sequence < c.sequence; ++sequence) {
        installation.lay(delivery(sequence));
        auto process = installation.start();
        ASSERT_TRUE(process->waitForReview()) << process->output();
        process->answer("übernehmen");
        ASSERT_EQ(process->wait(), 0) << process->output();
    }
    installation.lay(delivery(c.sequence));
    ASSERT_EQ(differences(installation.contents(), reference.before), std::vector<std::string>{});

    {
        auto process = installation.start();
        switch (c.moment) {
        case KillIn::Run:
            // Half of what a run writes until its review: in the middle of the data files.
            test::WaitFor([&] { return process->ended() || process->written() >= reference.toReview / 2; });
            break;
        case KillIn::Review:
            ASSERT_TRUE(process->waitForReview()) << process->output();
            break;
        case KillIn::Rejection: {
            ASSERT_TRUE(process->waitForReview()) << process->output();
            process->answer("verwerfen");
            test::WaitFor([&] { return process->ended() || process->saysAny("verworfen werden?"); });
            const std::uint64_t asked = process->written();
            // The rollback has written its first pages, and has not ended.
            test::WaitFor([&] { return process->ended() || process->written() >= asked + 16384; });
            break;
        }
        }
        ASSERT_EQ(process->killNow(), 128 + SIGKILL) << process->output();
        // Read after the kill: the moment had not passed when it landed.
        if (c.moment == KillIn::Run)
            ASSERT_FALSE(process->saysAny(kReviewWaitsOnInput)) << "the run had ended before the kill";
        if (c.moment == KillIn::Rejection)
            ASSERT_FALSE(process->saysAny("wurden verworfen")) << "the rollback had ended before the kill";
    }
    // Killed in the review or the rejection, the run's rows are all there: the rollback is one
    // transaction, never half done.
    if (c.moment != KillIn::Run)
        EXPECT_EQ(differences(installation.contents(), reference.accepted), std::vector<std::string>{});

    // Started again, the run goes on and its review is offered, the broken-off part included.
    auto process = installation.start();
    ASSERT_TRUE(process->waitForReview()) << process->output();
    process->answer(c.reject ? "verwerfen" : "übernehmen");
    const int code = process->wait();
    const std::string said = process->output();
    EXPECT_EQ(code, c.reject ? kExitChangesDiscarded : 0) << said;
    if (c.reject) {
        // The question names the delivery it undoes; the database is as before it.
        EXPECT_NE(said.find("verworfen werden?"), std::string::npos) << said;
        EXPECT_NE(said.find(shownDate(delivery(c.sequence).validDate)), std::string::npos) << said;
        // A first delivery's question says that all its data goes; a later one's does not.
        EXPECT_EQ(said.find("Dies ist die erste Lieferung: Danach sind alle ABDATA-Daten aus der") !=
                      std::string::npos,
                  c.sequence == 0)
            << said;
        // What the update scripts wrote outside the ABDATA tables stays, as when accepted.
        Contents want = reference.before;
        want["KEY_VALUE"] = reference.accepted.at("KEY_VALUE");
        EXPECT_EQ(differences(installation.contents(), want), std::vector<std::string>{}) << said;
    } else {
        EXPECT_EQ(differences(installation.contents(), reference.accepted), std::vector<std::string>{}) << said;
    }
}

// No answer (the input ends): the run is neither accepted nor undone, and the next start offers it.
TEST_F(ReviewKillProgram, UnansweredReviewLeavesTheRunWaiting)
{
    const Reference& reference = references_.at(1);
    Installation installation(dir_->file("unanswered"));
    for (int sequence : {0, 1}) {
        installation.lay(delivery(sequence));
        auto process = installation.start();
        ASSERT_TRUE(process->waitForReview()) << process->output();
        if (sequence == 0) {
            process->answer("übernehmen");
            ASSERT_EQ(process->wait(), 0) << process->output();
        } else {
            EXPECT_EQ(process->wait(), 1);
            EXPECT_TRUE(process->saysAny(kReviewUnanswered)) << process->output();
        }
    }
    auto process = installation.start();
    ASSERT_TRUE(process->waitForReview()) << process->output();
    process->answer("verwerfen");
    EXPECT_EQ(process->wait(), kExitChangesDiscarded);
    Contents want = reference.before;
    want["KEY_VALUE"] = reference.accepted.at("KEY_VALUE");
    EXPECT_EQ(differences(installation.contents(), want), std::vector<std::string>{}) << process->output();
}

INSTANTIATE_TEST_SUITE_P(
    KillMoments, ReviewKillProgram,
    ::testing::Values(KillCase{"NextKilledInRunRejected", 1, KillIn::Run, true},
                      KillCase{"NextKilledInRunAccepted", 1, KillIn::Run, false},
                      KillCase{"NextKilledInReviewRejected", 1, KillIn::Review, true},
                      KillCase{"NextKilledInReviewAccepted", 1, KillIn::Review, false},
                      KillCase{"NextKilledInRejectionRejected", 1, KillIn::Rejection, true},
                      KillCase{"FirstKilledInRejectionRejected", 0, KillIn::Rejection, true},
                      KillCase{"FirstKilledInRunAccepted", 0, KillIn::Run, false}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolva::tarvex
