#pragma once
// A patch connection that records what the run asks of it, in one log shared with the deletions,
// so that tests see the order of commits and deletes.
#include "dorvak/PatchRun.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolva::dorvak::testing {

class FakePatchConnection : public PatchConnection {
public:
    explicit FakePatchConnection(std::vector<std::string>& log) : log_(log) {}

    void StartIfInactive() override
    {
        if (!active_)
            log_.push_back("start");
        active_ = true;
    }
    void Execute(const std::string& sql) override
    {
        if (!active_)
            log_.push_back("start");
        active_ = true;
        if (onExecute)
            onExecute(sql);
        if (!failOn.empty() && sql.find(failOn) != std::string::npos)
            throw std::runtime_error("engine refused: " + sql);
        log_.push_back("exec " + sql);
        // A COMMIT run as a statement ends the transaction on the server.
        if (sql.rfind("COMMIT", 0) == 0 || sql.rfind("commit", 0) == 0)
            commitPending();
    }
    void Commit() override
    {
        if (++commits_ == failOnCommit)
            throw std::runtime_error("commit refused");
        if (active_)
            log_.push_back("commit");
        commitPending();
    }

    // The record of what ran, kept apart from the log (committed records only): digest -> file
    // name, and digest -> the whole record. A record made in a transaction that is not committed
    // is dropped with it (by the next start).
    std::optional<PatchRecord> FindRun(const std::string& digest) override
    {
        if (const auto found = records.find(digest); found != records.end())
            return found->second;
        if (const auto found = recorded.find(digest); found != recorded.end())
            return PatchRecord{digest, found->second};  // written as an older Dorvak did
        return std::nullopt;
    }
    std::optional<PatchRecord> FindUnfinished(const std::string& fileName) override
    {
        for (const auto& [digest, record] : records)
            if (record.fileName == fileName && !record.Whole())
                return record;
        return std::nullopt;
    }
    bool HasByteDigests() override { return recorded.size() != records.size(); }
    void RecordRun(const PatchRecord& record) override
    {
        if (!active_)
            log_.push_back("start");
        active_ = true;
        pending_[record.digest] = record;
    }
    // A transaction's end without its commit (the connection closed).
    void DropUncommitted() { pending_.clear(); active_ = false; }

    std::map<std::string, std::string> recorded;
    std::map<std::string, PatchRecord> records;
    std::string failOn;  // a statement containing this text fails
    int failOnCommit = 0;  // the n-th call of Commit fails (0: none)
    std::function<void(const std::string& sql)> onExecute;  // called as each statement starts

private:
    void commitPending()
    {
        active_ = false;
        for (auto& [digest, record] : pending_) {
            records[digest] = record;
            recorded[digest] = record.fileName;
        }
        pending_.clear();
    }

    std::vector<std::string>& log_;
    bool active_ = false;
    int commits_ = 0;
    std::map<std::string, PatchRecord> pending_;
};

// Deletes from disk and logs "delete <file name>".
inline PatchRun::DeleteFile loggingDelete(std::vector<std::string>& log)
{
    return [&log](const std::filesystem::path& file, std::string_view bytes) {
        PatchRun::removeFromDisk(file, bytes);
        log.push_back("delete " + file.filename().string());
    };
}

}  // namespace tolva::dorvak::testing
