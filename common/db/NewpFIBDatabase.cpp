#include "common/db/NewpFIBDatabase.h"

namespace tolva::db {

TNewpFIBDatabase::TNewpFIBDatabase() : resolver_(SystemKeyResolver()) {}

TNewpFIBDatabase::~TNewpFIBDatabase() {
    // Before the database part goes: a record handled now would ask for the attachment.
    CloseSocketLink();
}

void TNewpFIBDatabase::AfterConnect() {
    // A failure here makes Connect detach again and pass the error on.
    SetDatabaseKey(TCPClient() != nullptr ? ComputeDatabaseKey(DBName(), resolver_) : std::string());
}

void TNewpFIBDatabase::BeforeDisconnect() noexcept { CloseSocketLink(); }

std::optional<std::int64_t> TNewpFIBDatabase::LinkAttachmentID() {
    if (!Connected()) return std::nullopt;
    try {
        return AttachmentId();
    } catch (const std::exception&) {
        return std::nullopt;  // a lost connection matches no attachment
    }
}

}  // namespace tolva::db
