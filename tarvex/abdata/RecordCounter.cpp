/*
 * Counts records per file and per run, and redraws the view when either count reaches a multiple
 * of 10.
 */
#include "tarvex/abdata/RecordCounter.h"

namespace tolva::abdata {

void RecordCounter::CountRecord(bool total) {
    ++fileRecordCount_;
    if (total) ++totalRecordCount_;
    if (view_ && (fileRecordCount_ % 10 == 0 || totalRecordCount_ % 10 == 0))
        view_->ShowRecordCounts(fileRecordCount_, totalRecordCount_);
}

}  // namespace tolva::abdata
