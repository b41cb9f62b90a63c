#pragma once
// An installation on a schema database with a laid delivery, the run without a window (a view that
// records what it was shown), and the database read back table by table for comparisons.
#include "platform/vcl/Application.h"
#include "platform/vcl/Dialogs.h"
#include "tarvex/main/TarvexDM.h"
#include "tarvex/main/UpdateRun.h"
#include "tarvex/main/UpdateRunSteps.h"
#include "tarvex/review/PreRunValidation.h"
#include "tests/tarvex/main/UpdateTestSupport.h"
#include "tests/support/TableContents.h"
#include "tests/tools/DeliveryLayout.h"

#include <algorithm>
#include <map>

namespace tolva::tarvex::testing {

// What the window would show, recorded.
class RecordingView : public UpdateRunView {
public:
    std::string caption = "Tolva-Taxations-Update ";
    bool autoVisible = true;
    bool redo = false;
    bool optionsEnabled = true;
    bool busyCursor = false;
    std::map<RunLabel, std::string> labels;
    std::map<RunLabel, bool> visible;
    int progressMax = 100;
    int progressValue = 0;
    std::vector<std::string> filesStarted;  // "<detail>|<date>" at each start of a file
    std::vector<int> quits;
    int processed = 0;
    std::function<void()> onProcess;  // runs at each ProcessMessages

    std::string RunCaption() const override { return caption; }
    void SetRunCaption(const std::string& text) override { caption = text; }
    void SetBusyCursor(bool busy) override { busyCursor = busy; }
    bool AutoVisibleChecked() const override { return autoVisible; }
    bool RedoChecked() const override { return redo; }
    void SetOptionsEnabled(bool enabled) override { optionsEnabled = enabled; }
    void SetLabel(RunLabel label, const std::string& text) override
    {
        labels[label] = text;
        if (label == RunLabel::Count && text == "0")
            filesStarted.push_back(labels[RunLabel::Detail] + "|" + labels[RunLabel::Date]);
    }
    void SetLabelsVisible(std::initializer_list<RunLabel> list, bool shown) override
    {
        for (RunLabel label : list)
            visible[label] = shown;
        ProcessMessages();
    }
    std::function<void()> onProgressMax;  // runs when the run sets the bar's range
    void SetProgressMax(int maxValue) override
    {
        progressMax = maxValue;
        if (onProgressMax)
            onProgressMax();
    }
    int ProgressMax() const override { return progressMax; }
    int ProgressValue() const override { return progressValue; }
    void SetProgressValue(int value) override
    {
        progressValue = value;
        ProcessMessages();
    }
    void ResetProgress() override { progressValue = 0; }
    void SetMemoText(const std::string& text) override { memo = text; }
    std::string memo;
    void ShowSqlError(const std::string& className, const std::string& message, const std::string&) override
    {
        sqlErrors.push_back(className + ": " + message);
    }
    void ProcessMessages() override
    {
        ++processed;
        if (onProcess)
            onProcess();
    }
    void RequestQuit(int exitCode) override { quits.push_back(exitCode); }

    std::vector<std::string> sqlErrors;
};

// Rows of every ABDATA_* / H_ABDATA_* table and view, of the version tables and the keys of
// KEY_VALUE, without the ID columns (generators move on in transactions that were lost) and
// without time stamps; sorted.
inline std::map<std::string, std::vector<std::string>> tableContents(Checker& checker)
{
    const test::DatabaseContents read = test::readContents(
        [&](const std::string& sql) { return checker.rows(sql); },
        {.prefixes = {"ABDATA_", "H_ABDATA_"}, .tables = {"KEY_VALUE"}, .leftOutColumns = {"ID", "CREATED_AT"}});
    std::map<std::string, std::vector<std::string>> contents;
    for (const auto& [table, content] : read)
        contents[table] = content.rows;
    return contents;
}

// An installation root with Programs/Tolva.ini, the update folder Tarvex and a schema database.
class UpdateRunTest : public SchemaDatabaseTest {
protected:
    void SetUp() override
    {
        SchemaDatabaseTest::SetUp();
        vcl::application();  // the progress and review windows are widgets
        std::filesystem::create_directories(programs);
        writeProductIni(programs / "Tolva.ini", dbPath);
        useProductIni(programs / "Tolva.ini");
        dialogs->setHandler([this](const vcl::DialogRequest& request) {
            if (request.caption == "Warning")
                return int(vcl::IDYES);
            if (answer)
                return answer(request);
            return request.defaultResult;
        });
    }
    void TearDown() override
    {
        run.reset();
        dm.reset();
        validation.reset();
        config::TTolvaIniFile::ResetForTesting();
    }

    tools::WholeDeliveryOptions first(int records = 20)
    {
        tools::WholeDeliveryOptions options;
        options.baseRecords = records;
        options.inserts = 4;
        options.updates = 4;
        options.deletes = 2;
        options.programFolder = programs;
        return options;
    }

    tools::LaidDelivery lay(const tools::WholeDeliveryOptions& options) { return tools::layDelivery(taxDir, options); }

    // A run on the installation with the program's real units.
    // The data module and the pre-run validation on the database the ini names.
    void startUnits()
    {
        if (!dm)
            dm = std::make_unique<TTarvexDM>([] {});
        if (!validation) {
            std::string name, params;
            config::TTolvaIniFile::GetConnection(name, params, false);
            validation = std::make_unique<TaxationPreRunValidation>(name, params);
        }
    }

    TUpdateRun& newRun()
    {
        run.reset();
        startUnits();
        run = std::make_unique<TUpdateRun>(
            view, UpdateRunEnvironment{programs, taxDir, [](std::chrono::milliseconds) {}, {}});
        run->TolvaDB.SetDBParams(updateConnectionParams());
        run->TolvaDB2.SetDBParams(updateConnectionParams());
        run->Steps = realRunSteps(*run, *dm, validation.get(), nullptr);
        return *run;
    }

    // The texts of the message boxes shown (the review window and questions left out).
    std::vector<std::string> messages()
    {
        std::vector<std::string> texts;
        for (const vcl::DialogRequest& r : dialogs->shown())
            if (r.kind == vcl::DialogRequest::Kind::MessageBox && r.caption == "Tolva-Taxations-Update")
                texts.push_back(r.text);
        return texts;
    }

    std::vector<std::string> rows(const std::string& sql) { return Checker(dbPath).rows(sql); }

    vcl::ScopedScriptedDialogs dialogs;
    std::function<int(const vcl::DialogRequest&)> answer;
    std::filesystem::path programs = dir.file("Programs");
    std::filesystem::path taxDir = dir.file("Tarvex");
    RecordingView view;
    std::unique_ptr<TTarvexDM> dm;
    std::unique_ptr<TaxationPreRunValidation> validation;
    std::unique_ptr<TUpdateRun> run;
};

// A first import done; the next delivery (the 15th) laid by each test with `change` applied.
class NextDeliveryTest : public UpdateRunTest {
protected:
    void SetUp() override
    {
        UpdateRunTest::SetUp();
        options = first();
        lay(options);
        newRun().Start();
        ASSERT_EQ(messages(), std::vector<std::string>{"Das Taxations-Update wurde erfolgreich ausgeführt."});
        dialogs->clear();
        view.quits.clear();
    }
    tools::LaidDelivery layNext(const std::function<void(tools::WholeDeliveryOptions&)>& change = {}, int sequence = 1)
    {
        tools::WholeDeliveryOptions next = tools::laterDelivery(options, sequence);
        if (change)
            change(next);
        return lay(next);
    }
    // The names recorded for a date, sorted.
    std::vector<std::string> versionsOf(const std::string& date)
    {
        auto r = rows("SELECT TRIM(ABDATA_FILE) FROM H_ABDATA_VERSION WHERE VALID_DATE = '" + date + "'");
        std::sort(r.begin(), r.end());
        return r;
    }
    tools::WholeDeliveryOptions options;
};

}  // namespace tolva::tarvex::testing
