#pragma once
// What the record parsers hand their work to: the table writer (as a sink of finished records) and
// the update window (as the place that shows which file is being read).
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/base/DateTime.h"
#include "tarvex/abdata/AbdataKinds.h"
#include "tarvex/abdata/AbdataRecords.h"

namespace tolva::abdata {

// A record the sink refuses because one of its values does not fit its column: nothing of it is
// written. The parser adds the line at which the record starts.
class AbdataValueTooLong : public std::runtime_error {
public:
    AbdataValueTooLong(std::string field, std::size_t length, std::size_t room)
        : std::runtime_error(field + ": value of " + std::to_string(length) + " characters, room for " +
                             std::to_string(room)),
          field_(std::move(field)), length_(length), room_(room)
    {
    }
    const std::string& field() const noexcept { return field_; }
    std::size_t length() const noexcept { return length_; }
    std::size_t room() const noexcept { return room_; }
    std::int64_t line() const noexcept { return line_; }
    void setLine(std::int64_t line) noexcept { line_ = line; }

private:
    std::string field_;
    std::size_t length_;
    std::size_t room_;
    std::int64_t line_ = 0;
};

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
