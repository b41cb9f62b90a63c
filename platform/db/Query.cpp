/*
 * Prepares, binds, executes and reads SQL statements through the Firebird client interfaces.
 * Prepare turns the SQL text into an IStatement, describes the input slots and output columns, and
 * keeps slot values across a re-prepare after the connection changed. Param objects and the
 * SetParam* methods write values into slots_. ExecQuery checks that every slot is set, and
 * bindInput converts the texts and fills the input message, rebuilding its layout with
 * buildMessage when a value does not fit. ExecQuery then opens a cursor or executes once. Field
 * views read row_, which Next, Close and the next execute overwrite.
 */
#include "platform/db/Query.h"

#include "platform/base/DateTime.h"
#include "platform/base/StrUtils.h"
#include "platform/base/Termination.h"
#include "platform/base/TextEncoding.h"

#include "platform/db/Charset.h"
#include "platform/db/Database.h"
#include "platform/db/FbClient.h"
#include "platform/db/SqlParams.h"
#include "platform/db/Status.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace tolva::db {
namespace {

// Statements of these kinds never return values; every other kind (a select, EXECUTE PROCEDURE,
// any statement with RETURNING, kinds of later engines) has its output message described.
bool mayHaveOutput(unsigned type, unsigned flags)
{
    // The cursor flag settles it first. Otherwise only the kinds listed below are treated as
    // having no output, and any unknown kind is described.
    if (flags & Firebird::IStatement::FLAG_HAS_CURSOR)
        return true;
    switch (type) {
    case isc_info_sql_stmt_insert:
    case isc_info_sql_stmt_update:
    case isc_info_sql_stmt_delete:
    case isc_info_sql_stmt_ddl:
    case isc_info_sql_stmt_start_trans:
    case isc_info_sql_stmt_commit:
    case isc_info_sql_stmt_rollback:
    case isc_info_sql_stmt_set_generator:
    case isc_info_sql_stmt_savepoint:
        return false;
    default:
        return true;
    }
}

template <typename T>
void store(unsigned char* p, const T& value)
{
    // memcpy writes into the message buffer with no alignment requirement on p.
    std::memcpy(p, &value, sizeof value);
}

ISC_DATE encodeDate(Firebird::IUtil* util, const Date& d)
{
    // Every record of a writer binds dates: computed here instead of a call into the client.
    if (d.year >= 1 && d.year <= 9999)
        return detail::engineDate(d);
    // Years outside 1 to 9999 fall back to the client's own encoding.
    return util->encodeDate(d.year, d.month, d.day);
}

ISC_TIME encodeTime(Firebird::IUtil* util, const Time& t)
{
    // The fraction is in tenths of milliseconds, so 345 ms with tenth 6 gives 3456.
    return util->encodeTime(t.hour, t.minute, t.second, t.millisecond * 10 + t.tenthMillisecond);
}

// The message type a value is sent as (without the nullable bit); 0 for NULL.
static_assert(std::is_same_v<std::variant_alternative_t<1, ParamValue>, std::string> &&
              std::is_same_v<std::variant_alternative_t<2, ParamValue>, std::int32_t> &&
              std::is_same_v<std::variant_alternative_t<5, ParamValue>, Date> &&
              std::is_same_v<std::variant_alternative_t<8, ParamValue>, bool>);
// Switches on the variant index; the static_assert above pins indices 1, 2, 5 and 8. Index 0 is
// NULL and gives 0, which fitsMessage and buildMessage treat as a NULL value.
int valueType(const ParamValue& value)
{
    switch (value.index()) {
    case 1: return sqltype::Varying;
    case 2: return sqltype::Long;
    case 3: return sqltype::Int64;
    case 4: return sqltype::Double;
    case 5: return sqltype::TypeDate;
    case 6: return sqltype::TypeTime;
    case 7: return sqltype::Timestamp;
    case 8: return sqltype::Boolean;
    default: return 0;
    }
}

// Byte size of a fixed-length value in the message: 4 for int32, date and time, 1 for boolean, and
// 8 otherwise (int64, double, timestamp). Texts get their size in buildMessage instead.
unsigned valueLength(int type)
{
    switch (type) {
    case sqltype::Long:
    case sqltype::TypeDate:
    case sqltype::TypeTime: return 4;
    case sqltype::Boolean: return 1;
    default: return 8;
    }
}

// Text of a value bound to a blob parameter.
std::string valueText(const ParamValue& value)
{
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(std::int32_t v) const { return std::to_string(v); }
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const
        {
            char buffer[64];
            return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
        }
        std::string operator()(bool v) const { return v ? "True" : "False"; }
        std::string operator()(const Date& d) const
        {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", d.year, d.month, d.day);
            return buffer;
        }
        std::string operator()(const Time& t) const
        {
            char buffer[32];
            // Times always carry three millisecond digits here, and the tenth of a millisecond is
            // not written.
            std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", t.hour, t.minute, t.second, t.millisecond);
            return buffer;
        }
        std::string operator()(const Timestamp& ts) const { return (*this)(ts.date) + " " + (*this)(ts.time); }
    };
    return std::visit(Visitor{}, value);
}

// Releases a metadata or builder object at scope end.
template <typename T>
struct Released {
    T* ptr = nullptr;
    ~Released()
    {
        // A null pointer is tolerated, so an object whose get failed is never released.
        if (ptr)
            ptr->release();
    }
};

}  // namespace

std::int32_t detail::engineDate(const Date& date)
{
    // The engine counts days from 1858-11-17.
    constexpr long long kEngineEpoch = base::DaysFromCivil(1858, 11, 17);
    // Example: 1858-11-18 gives 1, and earlier dates give negative counts.
    return static_cast<std::int32_t>(base::DaysFromCivil(date.year, date.month, date.day) - kEngineEpoch);
}

// ---- Param ----

const std::string& Param::Name() const
{
    // Every Param getter reads the first slot of its name; SetValue writes the other positions in
    // more_ as well.
    return query_->slot(first_).name;
}

int Param::SqlType() const
{
    return query_->slot(first_).type;
}

int Param::Scale() const
{
    return query_->slot(first_).scale;
}

bool Param::IsNull() const
{
    return std::holds_alternative<std::monostate>(query_->slot(first_).value);
}

bool Param::IsSet() const
{
    return query_->slot(first_).set;
}

const ParamValue& Param::Value() const
{
    return query_->slot(first_).value;
}

ParamValue ParamValueOf(const Field& field)
{
    // NULL is checked first, so no getter below sees a NULL column.
    if (field.IsNull()) return std::monostate{};
    switch (field.SqlType()) {
    case sqltype::Short:
    case sqltype::Long:
    case sqltype::Int64:
        // Scaled integers are returned as their text so that the exact decimal survives;
        // FieldValueOf(Field) parses this text back.
        if (field.Info().scale != 0) return field.AsString();
        return field.AsInt64();
    case sqltype::Float:
    case sqltype::Double:
    case sqltype::DFloat: return field.AsDouble();
    case sqltype::Boolean: return field.AsBoolean();
    case sqltype::TypeDate: return field.AsDate();
    case sqltype::TypeTime: return field.AsTime();
    case sqltype::Timestamp: return field.AsTimestamp();
    // Texts, blobs and any other types are read through AsString.
    default: return field.AsString();
    }
}

// Embedded quotes are doubled, so a"b becomes "a""b".
std::string QuoteIdentifier(std::string_view name)
{
    std::string text = "\"";
    for (char c : name) {
        text += c;
        if (c == '"') text += '"';
    }
    return text + '"';
}

void Param::SetValue(ParamValue value)
{
    // Every further position of a name that is repeated in the SQL gets a copy. The first slot
    // takes the moved value last, so the copies are made before the move.
    for (int position : more_) {
        Query::Slot& s = query_->slot(position);
        s.value = value;
        s.set = true;
    }
    Query::Slot& s = query_->slot(first_);
    s.value = std::move(value);
    s.set = true;
}

// Each typed setter picks a ParamValue alternative, and that alternative decides the message type
// valueType sends.
void Param::SetNull() { SetValue(std::monostate{}); }
void Param::SetString(const std::string& value) { SetValue(value); }
void Param::SetInteger(std::int32_t value) { SetValue(value); }
void Param::SetInt64(std::int64_t value) { SetValue(value); }
void Param::SetDouble(double value) { SetValue(value); }
void Param::SetBoolean(bool value) { SetValue(value); }
void Param::SetDate(const Date& value) { SetValue(value); }
void Param::SetTime(const Time& value) { SetValue(value); }
void Param::SetTimestamp(const Timestamp& value) { SetValue(value); }

// ---- Query ----

Query::Query(Database* database, Transaction* transaction) : database_(database), transaction_(transaction) {}

Query::~Query()
{
    // Unprepare also closes any cursor, which takes the Query off its transaction's users.
    Unprepare();
}

void Query::SetDatabase(Database* database)
{
    // The same database keeps the prepared statement. A different one needs a new prepare, because
    // a statement belongs to one attachment.
    if (database == database_)
        return;
    Unprepare();
    database_ = database;
}

Transaction* Query::GetTransaction() const
{
    if (transaction_)
        return transaction_;
    return database_ ? database_->DefaultTransaction() : nullptr;
}

void Query::SetTransaction(Transaction* transaction)
{
    // The open cursor or row is closed before the transaction changes, so it is removed from the
    // transaction it was registered with. The statement stays prepared.
    Close();
    transaction_ = transaction;
}

void Query::SetSQL(std::string sql)
{
    // New text can have other parameters and columns, so the slots and the statement are dropped.
    Unprepare();
    sql_ = std::move(sql);
}

void Query::SetParamCheck(bool on)
{
    if (on == paramCheck_)
        return;
    // The check decides which text reaches the engine and which slots get names, so the statement
    // is prepared again.
    Unprepare();
    paramCheck_ = on;
}

std::string Query::paramLabel(std::size_t index) const
{
    const std::string& name = slots_[index].name;
    // Example: an unnamed second slot reads "Parameter 2", and a slot named ID reads "Parameter
    // "ID"".
    return "Parameter " + (name.empty() ? std::to_string(index + 1) : "\"" + name + "\"");
}

Query::Slot& Query::slot(int position)
{
    // at() throws std::out_of_range for a position outside the slots.
    return slots_.at(static_cast<std::size_t>(position));
}

TextTooLongError::TextTooLongError(std::size_t index, std::string label, std::size_t bytes, std::size_t room,
                                   std::string sql)
    : DbError(label + ": Text mit " + std::to_string(bytes) + " Bytes passt nicht in seinen Platz von " +
                  std::to_string(room) + " Bytes; er wurde nicht gesendet",
              0, {}, std::move(sql)),
      index_(index), bytes_(bytes), room_(room)
{
}

void Query::fail(DbError error)
{
    // A lost connection is flagged on the database before the handler sees the error, and the
    // error is then thrown to the caller.
    if (database_ && error.isConnectionLost())
        database_->MarkConnectionLost();
    if (OnExecuteError)
        OnExecuteError(*this, error);
    throw error;
}

Transaction& Query::activeTransaction()
{
    Transaction* transaction = GetTransaction();
    if (!transaction)
        throw DbUsageError("Query has no transaction");
    // An inactive transaction is started only when AutoStartTransaction allows it; otherwise the
    // query refuses to run.
    if (!transaction->Active()) {
        if (!AutoStartTransaction)
            throw DbUsageError("Transaction is not active: " + sql_);
        try {
            transaction->StartTransaction();
        } catch (const DbError& e) {
            // Reported as the statement's failure, so that its text reaches the error report.
            fail(DbError(e.engineMessage(), e.sqlCode(), e.gdsCodes(), sql_));
        }
    }
    return *transaction;
}

bool Query::stale() const
{
    // preparedOn_ holds the connection token weakly, so it expires once the connection the
    // statement was prepared on is gone.
    return preparedOn_.expired();
}

std::string Query::Plan()
{
    if (!Prepared()) Prepare();
    detail::Status status;
    const char* plan = statement_->getPlan(&status, false);
    if (status.failed()) fail(status.error(sql_));
    // A null plan gives an empty string, and a returned plan has its surrounding blanks trimmed.
    return plan ? base::Trim(plan) : std::string();
}

void Query::Prepare()
{
    if (Prepared())
        return;
    // Values set for the statement of an earlier connection; the text, and so the parameters,
    // are the same.
    std::vector<Slot> kept;
    // A statement that exists but is not Prepared() belongs to an earlier connection. Its slot
    // values are kept, and the statement is dropped.
    if (statement_) {
        kept = std::move(slots_);
        Unprepare();
    }
    if (!database_)
        throw DbUsageError("Query has no database");
    // A text of only blanks, tabs and line breaks is refused before anything reaches the engine.
    if (sql_.find_first_not_of(" \t\r\n") == std::string::npos)
        throw DbUsageError("Query has no SQL text");

    ParsedSql parsed;
    // parseParams gives the text to send, and parsed.names, which the slot loop below pairs with
    // slots by position. With the check off, no slot gets a name.
    if (paramCheck_)
        parsed = parseParams(sql_);
    else
        parsed.sql = sql_;
    // The SQL text is converted to the connection character set, and a failure is labelled "SQL
    // text".
    const std::string wire = toConnection(database_->ConnectionCharset(), parsed.sql, "SQL text");

    // The engine prepares only inside a transaction.
    Firebird::ITransaction* handle = activeTransaction().Handle();

    detail::Status status;
    // The 3 is the SQL dialect the text is prepared in.
    Firebird::IStatement* statement =
        database_->Attachment()->prepare(&status, handle, static_cast<unsigned>(wire.size()), wire.c_str(), 3,
                                         Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    if (status.failed())
        fail(status.error(sql_));

    std::vector<Slot> slots;
    std::vector<Column> columns;
    Firebird::IMessageMetadata* outMeta = nullptr;
    Firebird::IMessageMetadata* inMeta = nullptr;
    unsigned type = 0;
    unsigned flags = 0;
    try {
        // Describing a message costs the embedded engine about as much as preparing the
        // statement; patch scripts prepare every statement anew, so only messages that can exist
        // are described. Input parameters come only from "?" markers.
        if (wire.find('?') != std::string::npos) {
            // Text without a "?" skips this, so such a statement has no input slots and no input
            // message.
            inMeta = statement->getInputMetadata(&status);
            status.check(sql_);
            const unsigned inCount = inMeta->getCount(&status);
            for (unsigned i = 0; i < inCount; ++i) {
                Slot s;
                if (i < parsed.names.size())
                    s.name = parsed.names[i];
                // The low bit of a type code is the nullable flag. It is masked off here, and kept
                // in each slot's msg.type for fitsMessage.
                s.type = static_cast<int>(inMeta->getType(&status, i) & ~1u);
                s.subType = inMeta->getSubType(&status, i);
                s.scale = inMeta->getScale(&status, i);
                s.length = inMeta->getLength(&status, i);
                s.charset = inMeta->getCharSet(&status, i);
                status.check(sql_);
                slots.push_back(std::move(s));
            }
        }
        // The flags decide later whether ExecQuery opens a cursor. The type feeds mayHaveOutput
        // and IsUpdateStatement.
        flags = statement->getFlags(&status);
        status.check(sql_);
        type = statement->getType(&status);
        status.check(sql_);

        if (mayHaveOutput(type, flags)) {
            outMeta = statement->getOutputMetadata(&status);
            status.check(sql_);
            const unsigned outCount = outMeta->getCount(&status);
            for (unsigned i = 0; i < outCount; ++i) {
                const MessageField f = messageField(outMeta, i);
                Column c;
                c.type = f.type & ~1;
                c.subType = f.subType;
                c.scale = f.scale;
                c.length = f.length;
                c.charset = f.charset;
                c.offset = f.offset;
                c.nullOffset = f.nullOffset;
                // Column names come back in the connection character set and are converted from
                // it.
                const Charset names = database_->ConnectionCharset();
                c.name = fromEngine(charsetId(names), outMeta->getAlias(&status, i));
                c.field = fromEngine(charsetId(names), outMeta->getField(&status, i));
                c.relation = fromEngine(charsetId(names), outMeta->getRelation(&status, i));
                status.check(sql_);
                columns.push_back(std::move(c));
            }
            // row_ holds the whole output message, and each Field reads at its column's offset
            // into it.
            row_.assign(outMeta->getMessageLength(&status), 0);
            status.check(sql_);
        } else {
            row_.clear();
        }
    } catch (...) {
        // On any failure the new metadata and statement are released before rethrowing. No member
        // is set from them, so the Query stays unprepared.
        if (outMeta)
            outMeta->release();
        if (inMeta)
            inMeta->release();
        statement->release();
        throw;
    }
    // Kept values are taken over only when the new statement has the same number of slots;
    // otherwise every slot starts unset.
    if (kept.size() == slots.size())
        for (std::size_t i = 0; i < slots.size(); ++i) {
            slots[i].set = kept[i].set;
            slots[i].value = std::move(kept[i].value);
        }
    statement_ = statement;
    preparedOn_ = database_->ConnectionToken();
    outMeta_ = outMeta;
    flags_ = flags;
    type_ = type;
    // util_ is cached for encodeDate and encodeTime in bindInput.
    util_ = detail::fbClient().util;
    slots_ = std::move(slots);
    // useMessage after this line takes ownership of inMeta and fills each slot's msg, so it must
    // come after slots_ is assigned.
    columns_ = std::move(columns);
    // The first execute sends the described message; values of other types build their own.
    useMessage(inMeta);
}

void Query::Unprepare() noexcept
{
    // The cursor is closed before the statement is released, so no cursor outlives its statement.
    Close();
    if (outMeta_) {
        outMeta_->release();
        outMeta_ = nullptr;
    }
    if (inMeta_) {
        inMeta_->release();
        inMeta_ = nullptr;
    }
    input_.clear();
    releaseStatement();
    slots_.clear();
    columns_.clear();
}

void Query::releaseStatement() noexcept
{
    if (!statement_)
        return;
    try {
        // The statement of a closed attachment is only let go of; freeing it would ask the
        // attachment that no longer exists.
        detail::Status status;
        // The existing comment explains the stale case. A live statement is freed through the
        // attachment instead.
        if (stale())
            statement_->release();
        else {
            // In the Firebird interfaces a successful free also disposes of the object. On
            // failure, only the reference is dropped.
            statement_->free(&status);
            if (status.failed())
                statement_->release();
        }
    } catch (...) {
    }
    // Any exception is swallowed above, because this runs from the noexcept Unprepare and from the
    // destructor.
    statement_ = nullptr;
}

int Query::ParamCount()
{
    Prepare();
    return static_cast<int>(slots_.size());
}

Param Query::Params(int index)
{
    Prepare();
    if (index < 0 || index >= static_cast<int>(slots_.size()))
        throw DbUsageError("Parameter index " + std::to_string(index) + " is out of range (" +
                           std::to_string(slots_.size()) + " parameters)");
    return Param(*this, index);
}

void Query::SetParamValues(const std::vector<ParamValue>& values)
{
    Prepare();
    // More values than slots is an error. Fewer values leave the later slots as they were.
    if (values.size() > slots_.size())
        throw DbUsageError(std::to_string(values.size()) + " values for " + std::to_string(slots_.size()) +
                           " parameters: " + sql_);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Assigned over the value before, so that a text reuses its room.
        slots_[i].value = values[i];
        slots_[i].set = true;
    }
}

void Query::SetParamValues(std::vector<ParamValue>&& values)
{
    Prepare();
    if (values.size() > slots_.size())
        throw DbUsageError(std::to_string(values.size()) + " values for " + std::to_string(slots_.size()) +
                           " parameters: " + sql_);
    for (std::size_t i = 0; i < values.size(); ++i) {
        slots_[i].value = std::move(values[i]);
        slots_[i].set = true;
    }
}

Query::Slot& Query::positionalSlow(int index)
{
    // A statement of a lost connection keeps its slots: the next execute prepares it again with
    // the values set here.
    if (!statement_)
        Prepare();
    if (index < 0 || index >= static_cast<int>(slots_.size()))
        throw DbUsageError("Parameter index " + std::to_string(index) + " is out of range (" +
                           std::to_string(slots_.size()) + " parameters)");
    // The slot is marked set before its value is written; callers then store the value through the
    // returned reference.
    Slot& s = slots_[static_cast<std::size_t>(index)];
    s.set = true;
    return s;
}

void Query::SetParamNull(int index)
{
    positional(index).value = std::monostate{};
}

void Query::SetParamText(int index, std::string_view text)
{
    ParamValue& value = positional(index).value;
    // An existing string is reused, so its capacity serves the new text.
    if (auto* held = std::get_if<std::string>(&value))
        held->assign(text);
    else
        value.emplace<std::string>(text);
}

std::vector<ParamValue> Query::ParamValues() const
{
    std::vector<ParamValue> values;
    values.reserve(slots_.size());
    // Unset slots are reported as NULL.
    for (const Slot& s : slots_)
        values.push_back(s.set ? s.value : ParamValue());
    return values;
}

bool Query::HasParam(const std::string& name)
{
    Prepare();
    // Unnamed slots never match, and sameName decides how two names compare.
    for (const Slot& s : slots_)
        if (!s.name.empty() && sameName(s.name, name))
            return true;
    return false;
}

Param Query::ParamByName(const std::string& name)
{
    Prepare();
    std::vector<int> positions;
    // Every slot with that name is collected, so that Param::SetValue sets each occurrence.
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if (!slots_[i].name.empty() && sameName(slots_[i].name, name))
            positions.push_back(static_cast<int>(i));
    if (positions.empty())
        throw DbUsageError("Parameter \"" + name + "\" not found in: " + sql_);
    return Param(*this, std::move(positions));
}

// Takes ownership of meta and releases the previous one. Each slot's msg is read from meta by
// position, and input_ is resized to the message length and zeroed.
void Query::useMessage(Firebird::IMessageMetadata* meta)
{
    if (inMeta_)
        inMeta_->release();
    inMeta_ = meta;
    if (!meta) {
        input_.clear();
        return;
    }
    for (std::size_t i = 0; i < slots_.size(); ++i)
        slots_[i].msg = messageField(meta, static_cast<unsigned>(i));
    detail::Status status;
    input_.assign(meta->getMessageLength(&status), 0);
    status.check(sql_);
}

Query::MessageField Query::messageField(Firebird::IMessageMetadata* meta, unsigned index) const
{
    // The attributes of one field share one status, which is checked once at the end.
    detail::Status status;
    MessageField f;
    f.type = static_cast<int>(meta->getType(&status, index));
    f.subType = meta->getSubType(&status, index);
    f.scale = meta->getScale(&status, index);
    f.length = meta->getLength(&status, index);
    f.charset = meta->getCharSet(&status, index);
    f.offset = meta->getOffset(&status, index);
    f.nullOffset = meta->getNullOffset(&status, index);
    status.check(sql_);
    return f;
}

// True when the slot's value can go into the current message as it is laid out: NULL into a
// nullable parameter, a text no longer than the room it has, everything else as exactly its own type.
inline bool Query::fitsMessage(const Slot& s, unsigned textCharset) const
{
    // Example: a 10-byte text for a slot whose message field is a VARCHAR of length 20 in the same
    // character set fits. A 25-byte text does not, and buildMessage widens the field.
    const int type = valueType(s.value);
    if (type == 0)
        return (s.msg.type & 1) != 0;
    // A blob slot always carries a blob id, whatever the value's type.
    if (s.type == sqltype::Blob)
        return true;
    // A message field with a scale or a subtype cannot take a plain value of this type.
    if ((s.msg.type & ~1) != type || s.msg.scale != 0 || s.msg.subType != 0)
        return false;
    if (type == sqltype::Varying) {
        // The low byte of charset identifies OCTETS. Such parameters keep their own id, and every
        // other text goes in the connection's character set.
        const unsigned id = (s.charset & 0xFF) == detail::kCharsetOctets ? s.charset : textCharset;
        return s.msg.charset == id && s.msg.length >= s.bytes().size();
    }
    return true;
}

// A message laid out for the values now set, built from the described one.
void Query::buildMessage()
{
    detail::Status status;
    // The builder starts from the statement's described metadata, and only the per-field type
    // attributes are changed.
    Released<Firebird::IMessageMetadata> described{statement_->getInputMetadata(&status)};
    status.check(sql_);
    Released<Firebird::IMetadataBuilder> builder{described.ptr->getBuilder(&status)};
    status.check(sql_);
    const unsigned textCharset = charsetId(database_->ConnectionCharset());
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const Slot& s = slots_[i];
        const unsigned index = static_cast<unsigned>(i);
        // The type is always set with the nullable bit, so any later value, NULL included, can go
        // into the same layout.
        auto setType = [&](int type, unsigned length, unsigned charsetId = 0, int subType = 0, int scale = 0) {
            builder.ptr->setType(&status, index, static_cast<unsigned>(type) | 1u);
            builder.ptr->setSubType(&status, index, subType);
            builder.ptr->setLength(&status, index, length);
            builder.ptr->setCharSet(&status, index, charsetId);
            builder.ptr->setScale(&status, index, scale);
        };
        const int type = valueType(s.value);
        if (s.type == sqltype::Blob) {
            setType(sqltype::Blob, 8, s.charset, s.subType);
        } else if (type == 0) {
            // NULL keeps the described type, which must take the null flag.
            builder.ptr->setType(&status, index, static_cast<unsigned>(s.type) | 1u);
        } else if (type == sqltype::Varying) {
            const unsigned id = (s.charset & 0xFF) == detail::kCharsetOctets ? s.charset : textCharset;
            // Room for the column's longest text, so that the next values fit without a new message.
            const bool textColumn = s.type == sqltype::Varying || s.type == sqltype::Text;
            // Example: a VARCHAR(40) column bound with a 12-byte text gets room 40. A longer text,
            // a column over 32765 bytes, or a parameter that is not a text column gets the text's
            // own length, and the room is always at least 1.
            const unsigned room = std::max<unsigned>(
                {1u, static_cast<unsigned>(s.bytes().size()), textColumn && s.length <= 32765 ? s.length : 0u});
            setType(sqltype::Varying, room, id);
        } else {
            // Fixed-size values get their length from valueLength, with no scale or subtype.
            setType(type, valueLength(type));
        }
        status.check(sql_);
    }
    Firebird::IMessageMetadata* meta = builder.ptr->getMetadata(&status);
    status.check(sql_);
    useMessage(meta);
}

void Query::bindInput()
{
    const Charset charset = database_->ConnectionCharset();
    const unsigned textCharset = charsetId(charset);
    // Texts converted once: the layout needs their length, the message their bytes.
    bool fits = inMeta_ != nullptr || slots_.empty();
    // fits starts true only when a message exists or there is nothing to bind. Each slot must then
    // fit it, or the whole message is rebuilt.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& s = slots_[i];
        const auto* text = std::get_if<std::string>(&s.value);
        s.wireIsValue = false;
        if (s.type == sqltype::Blob) {
            // A NULL blob leaves wire alone; the null flag is set below.
            if (!std::holds_alternative<std::monostate>(s.value))
                s.wire = s.subType == 1 ? toConnection(charset, valueText(s.value), paramLabel(i))
                                        : valueText(s.value);
        } else if (text && base::isAscii(*text)) {
            // The same bytes in every connection character set: the value goes as it is.
            s.wireIsValue = true;
        } else if (text) {
            try {
                // This overload converts into s.wire and reuses its buffer.
                toConnection(charset, *text, s.wire);
            } catch (const base::EncodingError&) {
                // The label is built only for the message of a text that cannot be sent.
                s.wire = toConnection(charset, *text, paramLabel(i));
                throw;
            }
        }
        if (text && s.type != sqltype::Blob) {
            // A text column takes its length (blanks beyond it the engine drops); anything else
            // no more than a message's text can carry.
            const std::string& bytes = s.bytes();
            const bool textParam = s.type == sqltype::Varying || s.type == sqltype::Text;
            // Example: for a VARCHAR(10), "abc" plus 9 blanks (12 bytes) passes, because only
            // blanks lie past byte 10. "abcdefghijk" (11 bytes) throws TextTooLongError with room
            // 10.
            const std::size_t room = textParam ? std::min<std::size_t>(s.length, TextTooLongError::kMaxText)
                                               : TextTooLongError::kMaxText;
            if (bytes.size() > room && (bytes.size() > TextTooLongError::kMaxText ||
                                        bytes.find_first_not_of(' ', room) != std::string::npos))
                throw TextTooLongError(i, paramLabel(i), bytes.size(), room, sql_);
        }
        fits = fits && fitsMessage(s, textCharset);
    }
    if (!fits)
        buildMessage();

    // buildMessage may have replaced input_, so the buffer pointer is taken only now.
    unsigned char* const buffer = input_.data();
    for (Slot& s : slots_) {
        unsigned char* p = buffer + s.msg.offset;
        if (std::holds_alternative<std::monostate>(s.value)) {
            // A NULL sets the indicator to -1 and leaves the value bytes untouched.
            store<short>(buffer + s.msg.nullOffset, -1);
            continue;
        }
        store<short>(buffer + s.msg.nullOffset, 0);
        if (s.type == sqltype::Blob) {
            detail::Status status;
            ISC_QUAD id{};
            // The blob is created in the query's transaction, which activeTransaction has already
            // made active.
            Firebird::IBlob* blob =
                database_->Attachment()->createBlob(&status, GetTransaction()->Handle(), &id, 0, nullptr);
            status.check(sql_);
            const std::string& bytes = s.wire;
            // The blob is written in segments of 32768 bytes, so 70000 bytes go as 32768, 32768
            // and 4464.
            for (std::size_t pos = 0; pos < bytes.size() && !status.failed(); pos += 32768) {
                const auto chunk = static_cast<unsigned>(std::min<std::size_t>(32768, bytes.size() - pos));
                blob->putSegment(&status, chunk, bytes.data() + pos);
            }
            if (status.failed()) {
                // The error is taken before cancel reuses the status, so the write failure is what
                // gets thrown.
                DbError error = status.error(sql_);
                blob->cancel(&status);
                if (status.failed())
                    blob->release();
                throw error;
            }
            blob->close(&status);
            if (status.failed()) {
                blob->release();
                status.check(sql_);
            }
            // The message carries only the blob id.
            store(p, id);
            continue;
        }
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    const std::string& bytes = s.bytes();
                    // A Varying field is a 2-byte length followed by the bytes. fitsMessage or
                    // buildMessage gave it room for at least this many.
                    store<std::uint16_t>(p, static_cast<std::uint16_t>(bytes.size()));
                    std::memcpy(p + 2, bytes.data(), bytes.size());
                } else if constexpr (std::is_same_v<T, bool>) {
                    *p = v ? 1 : 0;
                } else if constexpr (std::is_same_v<T, Date>) {
                    store(p, encodeDate(util_, v));
                } else if constexpr (std::is_same_v<T, Time>) {
                    store(p, encodeTime(util_, v));
                } else if constexpr (std::is_same_v<T, Timestamp>) {
                    ISC_TIMESTAMP ts{encodeDate(util_, v.date), encodeTime(util_, v.time)};
                    store(p, ts);
                } else if constexpr (!std::is_same_v<T, std::monostate>) {
                    // int32, int64 and double are copied as their native bytes.
                    store(p, v);
                }
            },
            s.value);
    }
}

void Query::ExecQuery()
{
    // A program asked to end starts no further statement.
    base::throwIfTerminationRequested();
    // Preparing first makes the slots exist, so the set check below covers every parameter.
    Prepare();
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if (!slots_[i].set)
            throw DbUsageError(paramLabel(i) + " was never set: " + sql_);
    // The previous result is closed before any new execute, so row_ and the transaction
    // registration are free.
    Close();
    if (BeforeExecute)
        BeforeExecute(*this);
    Transaction& transaction = activeTransaction();

    try {
        bindInput();
    } catch (const TextTooLongError& error) {
        // Passed on as it is: callers name the value from its position and room.
        if (OnExecuteError)
            OnExecuteError(*this, error);
        throw;
    } catch (DbError& error) {
        // Any other database error is reported through fail, which rethrows it.
        fail(error);
    }

    detail::Status status;
    // The query registers with the transaction so that transactionEnding closes the cursor when
    // the transaction ends.
    if (flags_ & Firebird::IStatement::FLAG_HAS_CURSOR) {
        Firebird::IResultSet* cursor =
            statement_->openCursor(&status, transaction.Handle(), inMeta_, input_.data(), outMeta_, 0);
        if (status.failed())
            fail(status.error(sql_));
        cursor_ = cursor;
        cursorTransaction_ = &transaction;
        transaction.addUser(this);
        eof_ = false;
        // Without this flag no row is current until the first Next.
        if (GoToFirstRecordOnExecute)
            fetch();
        return;
    }
    // A statement without a cursor but with columns (e.g. EXECUTE PROCEDURE or RETURNING) writes
    // its single row straight into row_.
    const bool hasOutput = !columns_.empty();
    Firebird::ITransaction* before = transaction.Handle();
    Firebird::ITransaction* after = statement_->execute(&status, before, inMeta_, input_.data(),
                                                        hasOutput ? outMeta_ : nullptr,
                                                        hasOutput ? row_.data() : nullptr);
    if (status.failed())
        fail(status.error(sql_));
    // COMMIT, ROLLBACK or SET TRANSACTION run as statements change the transaction itself. The
    // client's execute has already let go of the reference the old handle held.
    if (after != before)
        transaction.adoptHandle(after);
    // That single row stays current until Next, Close or the end of the transaction.
    if (hasOutput) {
        hasRow_ = true;
        eof_ = false;
        cursorTransaction_ = &transaction;
        transaction.addUser(this);
    }
}

void Query::fetch()
{
    detail::Status status;
    const int result = cursor_->fetchNext(&status, row_.data());
    if (status.failed())
        fail(status.error(sql_));
    // RESULT_OK means a row was read; any other result ends the cursor.
    hasRow_ = result == Firebird::IStatus::RESULT_OK;
    eof_ = !hasRow_;
}

void Query::Next()
{
    // Next does nothing at the end. Without a cursor the executed row was the only one, so Next
    // moves to the end.
    if (eof_)
        return;
    if (cursor_) {
        fetch();
    } else {
        hasRow_ = false;
        eof_ = true;
    }
}

void Query::Close() noexcept
{
    if (cursor_) {
        try {
            detail::Status status;
            // A successful close also disposes of the cursor. On failure, only the reference is
            // dropped.
            cursor_->close(&status);
            if (status.failed())
                cursor_->release();
        } catch (...) {
        }
        cursor_ = nullptr;
    }
    // The query leaves the transaction's users whether a cursor or a single row held it.
    if (cursorTransaction_) {
        cursorTransaction_->removeUser(this);
        cursorTransaction_ = nullptr;
    }
    hasRow_ = false;
    eof_ = true;
}

void Query::transactionEnding() noexcept
{
    // The transaction calls this when it ends, so no Field reads a row of a finished transaction.
    Close();
}

bool Query::IsUpdateStatement()
{
    Prepare();
    return type_ == isc_info_sql_stmt_update;
}

std::int64_t Query::RowsAffected()
{
    // An unprepared query gives 0 without preparing.
    if (!Prepared())
        return 0;
    detail::Status status;
    const ISC_UINT64 count = statement_->getAffectedRecords(&status);
    status.check(sql_);
    return static_cast<std::int64_t>(count);
}

const std::vector<Column>& Query::Columns()
{
    Prepare();
    return columns_;
}

int Query::FieldCount()
{
    // Columns() prepares the statement first, so a new query reports its column count before any
    // execute.
    return static_cast<int>(Columns().size());
}

std::optional<int> Query::FieldIndex(const std::string& name)
{
    const std::vector<Column>& columns = Columns();
    // The first column with a matching name wins.
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (sameName(columns[i].name, name))
            return static_cast<int>(i);
    return std::nullopt;
}

void Query::requireRow() const
{
    if (!hasRow_)
        throw DbUsageError("Query has no current row: " + sql_);
}

Field Query::Fields(int index)
{
    requireRow();
    if (index < 0 || index >= static_cast<int>(columns_.size()))
        throw DbUsageError("Field index " + std::to_string(index) + " is out of range (" +
                           std::to_string(columns_.size()) + " fields)");
    // The Query itself is the blob source of the Field, so blob columns are read through
    // blobBytes.
    return Field(columns_[static_cast<std::size_t>(index)], index, row_.data(), *this);
}

Field Query::FieldByName(const std::string& name)
{
    const std::optional<int> index = FieldIndex(name);
    if (!index)
        throw DbUsageError("Field \"" + name + "\" not found in: " + sql_);
    return Fields(*index);
}

std::string Query::blobBytes(int column, const unsigned char* row) const
{
    // A blob is read in the transaction that produced the row, so it must still be active.
    if (!cursorTransaction_ || !cursorTransaction_->Active())
        throw DbUsageError("Blob field cannot be read: its transaction has ended");
    ISC_QUAD id;
    // A blob column holds only the blob id, at the column's offset in the row.
    std::memcpy(&id, row + columns_[static_cast<std::size_t>(column)].offset, sizeof id);
    return detail::readBlob(database_->Attachment(), cursorTransaction_->Handle(), &id, sql_);
}

}  // namespace tolva::db
