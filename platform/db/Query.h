#pragma once
// One SQL statement on a Database and Transaction: prepare, bind, execute, walk the rows.
//
// With ParamCheck on (the default) ":NAME" parameters are rewritten to positional ones; with it
// off the text goes to the engine unchanged (scripts whose ":" is no parameter). Every parameter
// must be set (a value or NULL) before the statement runs. A select opens a cursor; with
// GoToFirstRecordOnExecute the first row is fetched at once. Cursors close when the transaction
// ends. Engine errors are DbError carrying the statement's text; OnExecuteError sees them first.
#include "platform/db/DbError.h"
#include "platform/db/Field.h"
#include "platform/db/Transaction.h"
#include "platform/db/Types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace Firebird {
class IStatement;
class IResultSet;
class IMessageMetadata;
class IUtil;
}  // namespace Firebird

namespace tolva::db {

class Database;
class Query;

// A text that does not fit the parameter it is bound to: longer than the parameter's room (a text
// column's length in bytes, trailing blanks aside, as the engine counts them) or than the largest
// text a message carries (kMaxText; its length field is 16 bits, the engine takes 32,765 bytes).
// Raised before anything is sent: a value is stored whole or not at all, never cut or wrapped.
class TextTooLongError : public DbError {
public:
    TextTooLongError(std::size_t index, std::string label, std::size_t bytes, std::size_t room, std::string sql);
    std::size_t index() const noexcept { return index_; }  // 0-based position of the parameter
    std::size_t bytes() const noexcept { return bytes_; }  // the text's length in the connection's bytes
    std::size_t room() const noexcept { return room_; }
    static constexpr std::size_t kMaxText = 32765;

private:
    std::size_t index_;
    std::size_t bytes_;
    std::size_t room_;
};

namespace detail {
// The engine's day number of a date of the years 1 to 9999 (days since 1858-11-17).
std::int32_t engineDate(const Date& date);
}  // namespace detail

// NULL is std::monostate.
using ParamValue = std::variant<std::monostate, std::string, std::int32_t, std::int64_t, double, Date, Time,
                                Timestamp, bool>;

// The parameters of one name (several positions when the name occurs more than once) or one
// position. Valid while the query stays prepared.
// A column's value as a parameter must receive it to store it again without loss: integers of
// every width as integers, scaled numbers as their exact decimal text (the engine converts it into
// the target's type), blobs as their bytes, NULL as no value.
ParamValue ParamValueOf(const Field& field);

// A name as the database stores it, double-quoted so that a statement takes exactly that name.
std::string QuoteIdentifier(std::string_view name);

class Param {
public:
    const std::string& Name() const;
    // Described SQL type code of the (first) position, without the nullable bit.
    int SqlType() const;
    int Scale() const;
    bool IsNull() const;
    bool IsSet() const;

    void SetNull();
    void SetString(const std::string& value);
    void SetInteger(std::int32_t value);
    void SetInt64(std::int64_t value);
    void SetDouble(double value);
    void SetBoolean(bool value);
    void SetDate(const Date& value);
    void SetTime(const Time& value);
    void SetTimestamp(const Timestamp& value);
    void SetValue(ParamValue value);
    // An empty optional binds NULL.
    template <typename T>
    void Set(const std::optional<T>& value)
    {
        if (value)
            SetValue(ParamValue(*value));
        else
            SetNull();
    }
    const ParamValue& Value() const;

private:
    friend class Query;
    Param(Query& query, int position) : query_(&query), first_(position) {}
    Param(Query& query, std::vector<int> positions)
        : query_(&query), first_(positions.front()), more_(positions.begin() + 1, positions.end())
    {
    }
    Query* query_;
    // Most names occur once: only further positions take an allocation.
    int first_;
    std::vector<int> more_;
};

class Query : private detail::TransactionUser, private detail::BlobSource {
public:
    explicit Query(Database* database = nullptr, Transaction* transaction = nullptr);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Database* GetDatabase() const { return database_; }
    void SetDatabase(Database* database);
    // The query's transaction; without one, the database's default transaction.
    Transaction* GetTransaction() const;
    void SetTransaction(Transaction* transaction);

    const std::string& SQL() const { return sql_; }
    void SetSQL(std::string sql);  // unprepares
    bool ParamCheck() const { return paramCheck_; }
    void SetParamCheck(bool on);   // unprepares
    bool GoToFirstRecordOnExecute = true;
    // Executing (or preparing) starts the transaction when it is not active.
    bool AutoStartTransaction = false;

    // A statement belongs to one connection: after the database disconnects (or reconnects) the
    // query is no longer prepared, and the next use prepares it again on the new connection,
    // keeping the parameter values already set.
    void Prepare();
    bool Prepared() const { return statement_ != nullptr && !stale(); }
    void Unprepare() noexcept;
    // The engine's plan of the statement (as SET PLANONLY shows it), prepared first when needed;
    // empty for a statement without one.
    std::string Plan();

    int ParamCount();
    Param Params(int index);
    // Sets parameters 0 .. n-1 to the values in order (a statement run once per record sets
    // them all at once). Throws DbUsageError when the statement has fewer parameters.
    void SetParamValues(const std::vector<ParamValue>& values);
    // The same, taking the values over instead of copying them.
    void SetParamValues(std::vector<ParamValue>&& values);
    // Positional setters for a statement run once per record: no Param is built, and a text goes
    // into the room of the text before. DbUsageError for an index out of range.
    void SetParamNull(int index);
    void SetParamText(int index, std::string_view text);
    // Any type ParamValue holds (an integer, a double, a Date ...).
    template <typename T>
    void SetParamValue(int index, T&& value)
    {
        static_assert(!std::is_pointer_v<std::decay_t<T>>, "texts go through SetParamText");
        positional(index).value = std::forward<T>(value);
    }
    // The values of all parameters as they are set now (NULL where none is set), without preparing.
    std::vector<ParamValue> ParamValues() const;
    Param ParamByName(const std::string& name);
    bool HasParam(const std::string& name);

    void ExecQuery();
    bool Open() const { return cursor_ != nullptr || hasRow_; }
    bool Eof() const { return eof_; }
    void Next();
    void Close() noexcept;
    // Rows inserted, updated or deleted by the last execute.
    std::int64_t RowsAffected();
    // The statement is an UPDATE, as the engine describes its kind (prepares).
    bool IsUpdateStatement();

    int FieldCount();
    Field Fields(int index);
    Field FieldByName(const std::string& name);
    std::optional<int> FieldIndex(const std::string& name);
    const std::vector<Column>& Columns();

    // Called just before each execute (after the parameters were checked).
    std::function<void(Query&)> BeforeExecute;
    // Called with an engine error of Prepare or ExecQuery before it is thrown.
    std::function<void(Query&, const DbError&)> OnExecuteError;

private:
    friend class Param;
    friend class DataSet;
    // One field of a message as its metadata describes it (type with the nullable bit).
    struct MessageField {
        int type = 0;
        int subType = 0;
        int scale = 0;
        unsigned length = 0;
        unsigned charset = 0;
        unsigned offset = 0;
        unsigned nullOffset = 0;
    };
    MessageField messageField(Firebird::IMessageMetadata* meta, unsigned index) const;
    struct Slot {
        std::string name;
        int type = 0;
        int subType = 0;
        int scale = 0;
        unsigned length = 0;
        unsigned charset = 0;
        bool set = false;
        ParamValue value;
        // Where the input message holds this parameter, and as which type: the described one until
        // a value of another type comes, then the built one, kept while the values fit it.
        MessageField msg;
        std::string wire;  // a text value in the connection's character set (capacity kept)
        bool wireIsValue = false;  // an ASCII text goes as its own bytes, without the copy in wire
        const std::string& bytes() const { return wireIsValue ? *std::get_if<std::string>(&value) : wire; }
    };

    void transactionEnding() noexcept override;
    bool stale() const;
    void releaseStatement() noexcept;
    std::string blobBytes(int column, const unsigned char* row) const override;
    [[noreturn]] void fail(DbError error);
    Transaction& activeTransaction();
    std::string paramLabel(std::size_t index) const;
    // The slot of a value being set; the checks and the preparing are out of line, so that the
    // per-record binding of a prepared statement costs a comparison.
    Slot& positional(int index)
    {
        if (!statement_ || index < 0 || static_cast<std::size_t>(index) >= slots_.size()) [[unlikely]]
            return positionalSlow(index);
        Slot& s = slots_[static_cast<std::size_t>(index)];
        s.set = true;
        return s;
    }
    Slot& positionalSlow(int index);
    void bindInput();
    bool fitsMessage(const Slot& s, unsigned textCharset) const;
    void buildMessage();
    void useMessage(Firebird::IMessageMetadata* meta);
    void fetch();
    void requireRow() const;
    Slot& slot(int position);

    Database* database_ = nullptr;
    Transaction* transaction_ = nullptr;
    std::string sql_;
    bool paramCheck_ = true;
    std::vector<Slot> slots_;
    std::vector<Column> columns_;
    Firebird::IStatement* statement_ = nullptr;
    std::weak_ptr<const void> preparedOn_;  // the connection the statement belongs to
    Firebird::IMessageMetadata* outMeta_ = nullptr;
    Firebird::IMessageMetadata* inMeta_ = nullptr;  // layout of input_, described or built
    std::vector<unsigned char> input_;
    unsigned flags_ = 0;
    unsigned type_ = 0;  // isc_info_sql_stmt_*
    Firebird::IUtil* util_ = nullptr;  // of the client library the statement was prepared with
    std::vector<unsigned char> row_;
    Firebird::IResultSet* cursor_ = nullptr;
    Transaction* cursorTransaction_ = nullptr;
    bool hasRow_ = false;
    bool eof_ = true;
};

}  // namespace tolva::db
