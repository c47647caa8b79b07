#pragma once
// The local chat history: one SQLite file with the table chatlogs. Every message is stored
// twice, once in the sender's history and once in the receiver's, so several accounts used on
// one computer each find their own conversation. Messages the server sent back unsent are
// listed in a table of their own, undelivered, so that chatlogs stays as it always was. Values
// always travel as bound parameters.

#include <mutex>
#include <span>
#include <string>
#include <vector>

struct sqlite3;

namespace mirvale {

struct ChatLog {
    int id = 0;
    std::string owner;     // user name whose history the row belongs to
    std::string sender;
    std::string receiver;
    std::string createDate;  // "%Y-%m-%d %H:%M:%S", local time
    std::string content;
    bool undelivered = false;  // the server sent the message back unsent
    // Filled by the caller after a query, for the transcript.
    std::string senderDisplayName;
    int senderUserType = 3;
    std::string note;  // shown under the message (why it was not delivered)
};

class ChatLogStore {
public:
    // Exactly the table the history files have always had; existing files stay readable.
    static constexpr const char* kTableDefinition =
        "CREATE TABLE chatlogs(id integer primary key autoincrement,owner varchar(255),sender varchar(255),"
        "receiver varchar(255),content varchar(255),createDate varchar(255));";
    static constexpr const char* kUndeliveredDefinition =
        "CREATE TABLE IF NOT EXISTS undelivered(logid integer primary key);";
    static constexpr int kHistoryRows = 50;

    ChatLogStore() = default;
    ~ChatLogStore();
    ChatLogStore(const ChatLogStore&) = delete;
    ChatLogStore& operator=(const ChatLogStore&) = delete;

    // Opens or creates the file. False (with lastError()) when it cannot be opened.
    bool Open(const std::string& path);
    void Close();
    bool isOpen() const { return db_ != nullptr; }
    // Creates the tables (and the index that keeps one conversation quick) when missing. False
    // when the file is no database or cannot be written.
    bool EnsureTable();
    // Stores the message as two rows (owner = sender, then owner = receiver) in one
    // transaction: both rows or neither. `rowIds`, when given, receives the two rows' ids.
    bool Insert(const ChatLog& record, std::vector<int>* rowIds = nullptr);
    // Stores many messages in one transaction (one write to the disk for a burst of them);
    // `rowIds`, when given, receives the rows' ids, two per message in their order.
    bool Insert(std::span<const ChatLog> records, std::vector<int>* rowIds = nullptr);
    // Marks the rows of a message (as Insert gave them) as not delivered.
    bool MarkUndelivered(const std::vector<int>& rowIds);
    // The largest row id, 0 for an empty table, -1 on failure.
    int MaxId();
    // The newest `limit` messages between `me` and `peer` in me's history, oldest first.
    // Messages to oneself count as part of every conversation, as they always have.
    std::vector<ChatLog> Query(const std::string& me, const std::string& peer, int limit = kHistoryRows);

    int lastResultCode() const { return resultCode_; }
    std::string lastError() const;

private:
    bool fail(int code);
    bool execute(const char* sql);
    bool hasUndeliveredTable();

    mutable std::mutex mutex_;  // the UI thread and the benchmarks may share one store
    sqlite3* db_ = nullptr;
    int resultCode_ = 0;
    std::string error_;
};

}  // namespace mirvale
