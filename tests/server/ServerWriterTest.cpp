// An ABDATA import into a database on a Firebird server: data files parsed and written by the
// table writer over TCP, values read back from a second attachment, a later day's changes, and a
// connection the server ends in the middle of a record.
#include "tarvex/abdata/AbdataParser.h"
#include "tarvex/abdata/AbdataTableWriter.h"
#include "tests/support/FirebirdServer.h"
#include "tests/tarvex/abdata/AbdataTestSupport.h"
#include "tests/tarvex/abdata/FakeUpdateServices.h"

#include <gtest/gtest.h>

#include <memory>

namespace tolva::abdata {
namespace {

using test::FirebirdServer;
using Lines = std::vector<std::string>;

// Builds an ABDATA file: fixed header lines with the kind appended to "01" and the date to "03",
// then the body, then the closing "00E".
Lines withHeader(const std::string& kind, const std::string& date, Lines body)
{
    Lines lines = {"00K", "01" + kind, "02UPD", "03" + date, "0420231215", "0501", "06Testlieferung", "07", "080"};
    lines.insert(lines.end(), body.begin(), body.end());
    lines.push_back("00E");
    return lines;
}

class ServerWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own database file, named after the test, on the one shared server.
        const std::string file = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".fdb";
        name_ = FirebirdServer::shared().createDatabaseFromSchema(file);
        file_ = FirebirdServer::shared().dataDir() / file;
        services_ = std::make_unique<testing::FakeUpdateServices>(name_, FirebirdServer::loginParams());
        writer_ = std::make_unique<TAbdataTableWriter>(*services_);
    }
    void TearDown() override
    {
        // `writer_` was built from `*services_`, so it is released first, and the database file is
        // removed only after both are gone.
        writer_.reset();
        services_.reset();
        std::error_code ignored;
        // A file that is already missing is not an error.
        std::filesystem::remove(file_, ignored);
    }

    // Parses the file into the writer and commits, as the update run does per file.
    void import(AbdataKind kind, const std::string& date, const Lines& body)
    {
        // The fixture is named "<kind>.UPD" inside this test's own files folder.
        const auto path = testing::writeFixture(files_.path(), std::string(kindName(kind)) + ".UPD",
                                                withHeader(std::string(kindName(kind)), date, body));
        AbdataParseFailure failure;
        // On a parse failure the message names the failing line and the reason.
        ASSERT_TRUE(ParseAbdataFile(kind, path, "Testlieferung", testing::dateOf(date), *writer_, nullptr, &failure))
            << failure.line << ": " << failure.reason;
        // Each file is committed on its own, so a later query sees its rows.
        services_->CommitAndClose();
    }

    // Returns the first value of the query as a string, read through the same test services.
    std::string q(const std::string& sql) { return services_->scalar(sql); }

    testing::TempDir files_;
    std::string name_;
    std::filesystem::path file_;
    std::unique_ptr<testing::FakeUpdateServices> services_;
    std::unique_ptr<TAbdataTableWriter> writer_;
};

TEST_F(ServerWriterTest, ImportAndALaterDaysChangesOverTheServer)
{
    import(AbdataKind::LAE_APO, "20240101",
           {"00I", "01D", "02Deutschland", "00I", "01A", "02Österreich", "00I", "01CH", "02Schweiz"});
    import(AbdataKind::ADR_APO, "20240101", {"00I", "01A1", "02O'Brien & Söhne", "07D"});
    // `LIST` joins the rows sorted by key, so "A", "CH", "D" always come out in that order.
    const char* countries = "SELECT LIST(LAE_APO_KEY || '=' || BEZEICHNUNG || '@' || DATE_CHANGE || '/' || DELETED, ';') "
                            "FROM (SELECT * FROM ABDATA_LAE_APO ORDER BY LAE_APO_KEY)";
    EXPECT_EQ(q(countries), "A=Österreich@2024-01-01/0;CH=Schweiz@2024-01-01/0;D=Deutschland@2024-01-01/0");
    EXPECT_EQ(q("SELECT BEZEICHNUNG || '|' || LAE_APO_IDX || '|' || DATE_CHANGE FROM ABDATA_ADR_APO WHERE ADR_APO_KEY='A1'"),
              "O'Brien & Söhne|D|2024-01-01");

    // The next delivery changes one country, deletes another and moves the address.
    import(AbdataKind::LAE_APO, "20240115", {"00U", "01CH", "02Confoederatio Helvetica", "00D", "01A"});
    import(AbdataKind::ADR_APO, "20240115", {"00U", "01A1", "07CH"});
    EXPECT_EQ(q(countries),
              "A=Österreich@2024-01-15/1;CH=Confoederatio Helvetica@2024-01-15/0;D=Deutschland@2024-01-01/0");
    EXPECT_EQ(q("SELECT BEZEICHNUNG || '|' || LAE_APO_IDX || '|' || DATE_CHANGE FROM ABDATA_ADR_APO WHERE ADR_APO_KEY='A1'"),
              "O'Brien & Söhne|CH|2024-01-15");
    // None of the statements of either day reported an error to the services.
    EXPECT_TRUE(services_->executeErrors.empty());

    // The same delivery again changes nothing.
    import(AbdataKind::LAE_APO, "20240115", {"00U", "01CH", "02Confoederatio Helvetica", "00D", "01A"});
    // Replaying the same delivery leaves the names, the deleted flag and the dates exactly as they
    // were.
    EXPECT_EQ(q(countries),
              "A=Österreich@2024-01-15/1;CH=Confoederatio Helvetica@2024-01-15/0;D=Deutschland@2024-01-01/0");
}

TEST_F(ServerWriterTest, AttachmentEndedByTheServerMidRecordIsReconnectedAndTheRecordWritten)
{
    import(AbdataKind::LAE_APO, "20240101", {"00I", "01D", "02Deutschland"});
    // Memos are passed to `onMemo`, which is the hook used to act in the middle of a record.
    services_->showMemo = true;
    bool killed = false;
    // Only the first memo kills the main attachment, so the connection ends once, partway through
    // the second file.
    services_->onMemo = [&](const std::string&) {
        if (!killed) {
            killed = true;
            services_->killMainAttachment();
        }
    };
    import(AbdataKind::LAE_APO, "20240201", {"00U", "01D", "02Germany", "00I", "01F", "02Frankreich"});
    EXPECT_TRUE(killed);
    EXPECT_EQ(services_->connectCalls, 1);
    // The changed D and the new F both carry the second day's date, so the record under way when
    // the connection ended was written after reconnecting.
    EXPECT_EQ(q("SELECT LIST(LAE_APO_KEY || '=' || BEZEICHNUNG || '@' || DATE_CHANGE, ';') "
                "FROM (SELECT * FROM ABDATA_LAE_APO ORDER BY LAE_APO_KEY)"),
              "D=Germany@2024-02-01;F=Frankreich@2024-02-01");
}

}  // namespace
}  // namespace tolva::abdata
