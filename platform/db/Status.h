#pragma once
// Turning a failed Firebird status into DbError. Internal to platform/db.
#include "platform/db/DbError.h"
#include "platform/db/FbClient.h"

#include <string>

namespace tolva::db::detail {

// A status wrapper per call; check() throws DbError when the call failed.
class Status {
public:
    Status();
    ~Status();
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    Firebird::CheckStatusWrapper* operator&() { return &wrapper_; }
    Firebird::CheckStatusWrapper* get() { return &wrapper_; }
    bool failed() const;
    // Throws DbError (with the SQL text when given) if the last call failed, and clears the status.
    void check(const std::string& sql = {});
    DbError error(const std::string& sql = {});
    void clear() { wrapper_.init(); }

private:
    Firebird::IStatus* status_;
    Firebird::CheckStatusWrapper wrapper_;
};

// Reads a whole blob; throws DbError naming the statement.
std::string readBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, ISC_QUAD* id,
                     const std::string& sql);

}  // namespace tolva::db::detail
