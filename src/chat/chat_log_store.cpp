/*
 * Implements the chat history on SQLite behind one mutex. Each public method locks, checks that a
 * database is open, and records any failure's code and message through fail or execute, which
 * lastError later reads. Open refuses the file before SQLite sees it when prepareOwnFile reports a
 * problem or a journal beside it is a link. Writes run inside BEGIN IMMEDIATE, with a ROLLBACK on
 * each failed step, and the Statement helper finalises each prepared statement on every return.
 * EnsureTable creates the tables that Insert and Query rely on.
 */
#include "chat/chat_log_store.h"

#include "record/posix_file.h"

#include <sqlite3.h>

namespace mirvale {

namespace {

// A prepared statement finalised on every path out.
class Statement {
public:
    // The result of preparing is kept rather than checked, so callers test prepared() before
    // stepping. On failure stmt_ is left null, which sqlite3_finalize accepts.
    Statement(sqlite3* db, const char* sql) { code_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    int prepared() const { return code_; }
    sqlite3_stmt* get() const { return stmt_; }
    bool bind(int index, const std::string& text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the string need not outlive the step.
        // The explicit size keeps embedded zero bytes.
        return sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    std::string column(int index) const
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
        // A NULL column gives an empty string. The byte count is read after the text so that it
        // matches the converted text.
        return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))) : std::string();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int code_ = SQLITE_OK;
};

}  // namespace

ChatLogStore::~ChatLogStore()
{
    Close();
}

bool ChatLogStore::Open(const std::string& path)
{
    std::lock_guard lock(mutex_);
    // Reopening closes the earlier database first, so a failed Open leaves the store closed rather
    // than still on the old file.
    if (db_) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
    // The history is health data: the file is the user's alone (SQLite gives its journals the
    // same permissions), and neither it nor a journal beside it is followed when it is a link.
    std::string problem = prepareOwnFile(path);
    // Each journal name is checked only while no problem has been found, so the first problem is
    // the one reported.
    for (const char* journal : {"-journal", "-wal"})
        if (problem.empty() && isOwnFileLink(path + journal))
            problem = path + journal + ": a link, which the program never follows for its own files";
    if (!problem.empty()) {
        resultCode_ = SQLITE_CANTOPEN;
        error_ = problem;
        return false;
    }
    // Without SQLITE_OPEN_CREATE, SQLite opens only an existing file. NOFOLLOW makes SQLite itself
    // refuse a symbolic link as well.
    const int code = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (code != SQLITE_OK) {
        // fail runs before the close because sqlite3_open_v2 usually returns a handle even on
        // failure, and its sqlite3_errmsg carries the reason.
        fail(code);
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    sqlite3_busy_timeout(db_, 2000);  // a second program on the same home waits briefly
    resultCode_ = SQLITE_OK;
    error_.clear();
    return true;
}

void ChatLogStore::Close()
{
    std::lock_guard lock(mutex_);
    if (db_)
        sqlite3_close(db_);
    db_ = nullptr;
}

bool ChatLogStore::fail(int code)
{
    resultCode_ = code;
    // Without an open handle, only the generic text for the code is available.
    error_ = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    return false;
}

bool ChatLogStore::execute(const char* sql)
{
    char* message = nullptr;
    const int code = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (code != SQLITE_OK) {
        resultCode_ = code;
        // sqlite3_exec's own message is more specific than the code's text; it is copied into
        // error_ before being freed.
        error_ = message ? message : sqlite3_errstr(code);
        sqlite3_free(message);
        return false;
    }
    return true;
}

std::string ChatLogStore::lastError() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

bool ChatLogStore::EnsureTable()
{
    std::lock_guard lock(mutex_);
    if (!db_)
        return fail(SQLITE_MISUSE);
    bool exists = false;
    {
        Statement check(db_, "select count(*) from sqlite_master where type = 'table' and name = 'chatlogs';");
        if (check.prepared() != SQLITE_OK)
            return fail(check.prepared());
        const int step = sqlite3_step(check.get());
        if (step != SQLITE_ROW)
            return fail(step);
        exists = sqlite3_column_int(check.get(), 0) == 1;
    }
    // kTableDefinition has no IF NOT EXISTS, hence the check above. An existing table is never
    // altered.
    if (!exists && !execute(kTableDefinition))
        return false;
    // A conversation is read by owner and time; the index keeps that quick in a large table.
    // A read-only file keeps working without it.
    execute("CREATE INDEX IF NOT EXISTS chatlogs_owner_date ON chatlogs(owner, createDate);");
    // Like the index, a failure to create the undelivered table does not fail EnsureTable, though
    // error_ keeps its message.
    execute(kUndeliveredDefinition);
    return true;
}

bool ChatLogStore::hasUndeliveredTable()
{
    // Runs with mutex_ already held by Query and takes no lock itself. A failed prepare or step
    // reads as no table.
    Statement check(db_, "select count(*) from sqlite_master where type = 'table' and name = 'undelivered';");
    return check.prepared() == SQLITE_OK && sqlite3_step(check.get()) == SQLITE_ROW &&
           sqlite3_column_int(check.get(), 0) == 1;
}

bool ChatLogStore::MarkUndelivered(const std::vector<int>& rowIds)
{
    std::lock_guard lock(mutex_);
    if (!db_)
        return fail(SQLITE_MISUSE);
    // The table is created again here because EnsureTable ignores a failure to create it; here
    // such a failure fails the marking. BEGIN IMMEDIATE takes the write lock at the start of the
    // transaction.
    if (!execute(kUndeliveredDefinition) || !execute("BEGIN IMMEDIATE;"))
        return false;
    Statement mark(db_, "insert or ignore into undelivered(logid) values(?1);");
    if (mark.prepared() != SQLITE_OK) {
        fail(mark.prepared());
        execute("ROLLBACK;");
        return false;
    }
    for (const int id : rowIds) {
        sqlite3_reset(mark.get());
        // An id that cannot be bound is reported as SQLITE_RANGE. With insert or ignore, a row
        // already marked counts as done.
        const int step = sqlite3_bind_int(mark.get(), 1, id) == SQLITE_OK ? sqlite3_step(mark.get()) : SQLITE_RANGE;
        if (step != SQLITE_DONE) {
            fail(step);
            execute("ROLLBACK;");
            return false;
        }
    }
    // A failed COMMIT can leave the transaction open, so it is rolled back before returning false.
    if (!execute("COMMIT;")) {
        execute("ROLLBACK;");
        return false;
    }
    return true;
}

bool ChatLogStore::Insert(const ChatLog& record, std::vector<int>* rowIds)
{
    return Insert(std::span<const ChatLog>(&record, 1), rowIds);
}

bool ChatLogStore::Insert(std::span<const ChatLog> records, std::vector<int>* rowIds)
{
    std::lock_guard lock(mutex_);
    if (!db_)
        return fail(SQLITE_MISUSE);
    if (!execute("BEGIN IMMEDIATE;"))
        return false;
    Statement insert(db_, "insert into chatlogs(owner,sender,receiver,content,createDate) values(?1,?2,?3,?4,?5);");
    if (insert.prepared() != SQLITE_OK) {
        fail(insert.prepared());
        execute("ROLLBACK;");
        return false;
    }
    std::vector<int> ids;
    for (const ChatLog& record : records) {
        // Each message becomes two rows, owned first by the sender and then by the receiver, each
        // with the same sender, receiver, content and date. For three messages, ids holds six
        // entries in that order. A message to oneself gives two identical rows.
        for (const std::string* owner : {&record.sender, &record.receiver}) {
            // Resetting before each use lets the one prepared statement be stepped again, and the
            // binds below replace the earlier values.
            sqlite3_reset(insert.get());
            const bool bound = insert.bind(1, *owner) && insert.bind(2, record.sender) &&
                               insert.bind(3, record.receiver) && insert.bind(4, record.content) &&
                               insert.bind(5, record.createDate);
            const int step = bound ? sqlite3_step(insert.get()) : SQLITE_RANGE;
            if (step != SQLITE_DONE) {
                fail(step);
                execute("ROLLBACK;");
                return false;
            }
            // The row id is narrowed to int. The ids reach the caller only after COMMIT succeeds,
            // so a failure leaves *rowIds unchanged.
            ids.push_back(static_cast<int>(sqlite3_last_insert_rowid(db_)));
        }
    }
    if (!execute("COMMIT;")) {
        execute("ROLLBACK;");
        return false;
    }
    if (rowIds)
        *rowIds = std::move(ids);
    return true;
}

int ChatLogStore::MaxId()
{
    std::lock_guard lock(mutex_);
    if (!db_) {
        fail(SQLITE_MISUSE);
        return -1;
    }
    // max(id) is NULL on an empty table, which sqlite3_column_int reads as 0.
    Statement max(db_, "select max(id) from chatlogs;");
    if (max.prepared() != SQLITE_OK) {
        fail(max.prepared());
        return -1;
    }
    const int step = sqlite3_step(max.get());
    if (step != SQLITE_ROW) {
        fail(step);
        return -1;
    }
    return sqlite3_column_int(max.get(), 0);
}

std::vector<ChatLog> ChatLogStore::Query(const std::string& me, const std::string& peer, int limit)
{
    std::lock_guard lock(mutex_);
    std::vector<ChatLog> rows;
    if (!db_) {
        fail(SQLITE_MISUSE);
        return rows;
    }
    // The newest rows of the conversation, turned back into time order. Equal times keep the
    // order in which they were stored. A file without the table of undelivered messages (read
    // only, or of an older program) has none.
    const std::string undelivered =
        hasUndeliveredTable() ? "exists(select 1 from undelivered where logid = c.id)" : "0";
    // With limit 50, the inner select takes the 50 newest rows by createDate, with the id breaking
    // ties, and the outer select puts them back in time order. The fixed-width, year-first date
    // text sorts like the times it holds. The last column is 1 when undelivered lists the row's
    // id, and it is built only from the constant text above.
    const std::string sql = "select id,owner,sender,receiver,content,createDate," + undelivered +
                            " from ("
                            " select * from chatlogs where owner = ?1 and ((sender = ?1 and receiver = ?2)"
                            " or (sender = ?2 and receiver = ?1) or (sender = ?1 and receiver = ?1))"
                            " order by createDate desc, id desc limit ?3) as c"
                            " order by createDate asc, id asc;";
    Statement query(db_, sql.c_str());
    if (query.prepared() != SQLITE_OK) {
        fail(query.prepared());
        return rows;
    }
    // Any bind failure is recorded as SQLITE_RANGE, whatever the actual code.
    if (!query.bind(1, me) || !query.bind(2, peer) || sqlite3_bind_int(query.get(), 3, limit) != SQLITE_OK) {
        fail(SQLITE_RANGE);
        return rows;
    }
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(query.get())) == SQLITE_ROW) {
        ChatLog row;
        row.owner = query.column(1);
        row.sender = query.column(2);
        row.receiver = query.column(3);
        row.content = query.column(4);
        row.createDate = query.column(5);
        row.undelivered = sqlite3_column_int(query.get(), 6) != 0;
        rows.push_back(std::move(row));
    }
    // A step error part way through drops the rows already read, so the caller gets either all
    // rows or none, with lastError set.
    if (step != SQLITE_DONE) {
        fail(step);
        rows.clear();
    }
    return rows;
}

}  // namespace mirvale
