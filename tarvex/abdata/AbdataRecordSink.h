#pragma once
// What the record parsers hand their work to: the table writer (as a sink of finished records) and
// the update window (as the place that shows which file is being read).
#include <string>

#include "platform/base/DateTime.h"
#include "tarvex/abdata/AbdataKinds.h"
#include "tarvex/abdata/AbdataRecords.h"

namespace tolva::abdata {

// Receives each complete record. The record of `kind` is filled; the other kinds' records are as
// constructed. Exceptions (database errors) pass through the parser unchanged.
class AbdataRecordSink {
public:
    virtual ~AbdataRecordSink() = default;
    virtual void WriteAbdataRecord(AbdataKind kind, AbdataOperation operation, const TAbdataRecords& records,
                                   base::DateTime fileDate) = 0;
};

// Called once when a parser starts a file: the window shows the title and the date, resets its
// file record count to 0 and makes its progress labels visible (letting pending messages run).
class AbdataParseProgress {
public:
    virtual ~AbdataParseProgress() = default;
    virtual void FileStarted(const std::string& title, base::DateTime fileDate) = 0;
};

}  // namespace tolva::abdata
