#pragma once
// The counters of records (or script statements) of the current file and of the run, redrawn only
// at every 10th record so that a long file does not spend its time on the window.
namespace tolva::abdata {

class RecordCountView {
public:
    virtual ~RecordCountView() = default;
    // Show both counts and let the window process its pending messages.
    virtual void ShowRecordCounts(int fileRecordCount, int totalRecordCount) = 0;
};

class RecordCounter {
public:
    explicit RecordCounter(RecordCountView* view = nullptr) : view_(view) {}

    void ResetFile() { fileRecordCount_ = 0; }
    void ResetRun() { fileRecordCount_ = 0; totalRecordCount_ = 0; }

    // Counts one record of the current file, and of the run when total is set. The view is
    // refreshed when either count is a multiple of 10.
    void CountRecord(bool total);

    int FileRecordCount() const { return fileRecordCount_; }
    int TotalRecordCount() const { return totalRecordCount_; }

private:
    RecordCountView* view_;
    int fileRecordCount_ = 0;
    int totalRecordCount_ = 0;
};

}  // namespace tolva::abdata
