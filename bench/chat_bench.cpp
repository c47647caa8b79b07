// The chat's speed: the history of one contact from a large table, and, against a private
// prosody started here, a login until the roster is shown and a message until the peer has it.
#include "chat/chat_log_store.h"
#include "chat/chat_session.h"
#include "chat/recording_transfer.h"
#include "chat/transcript.h"
#include "chat/xmpp_connection.h"
#include "device/record_archive.h"
#include "record/ecg_header.h"
#include "ui_thread/ui_thread.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace mirvale {
namespace {

// Gives every benchmark one temporary folder for the whole process: the lambda runs once, on the
// first call, and makes a unique folder with mkdtemp from the XXXXXX pattern; later calls return
// that same path, so the database, the burst folders and the server's files all end up side by
// side under it.
std::filesystem::path benchDir()
{
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "mirvale-bench-XXXXXX").string();
        return std::filesystem::path(mkdtemp(pattern.data()));
    }();
    return dir;
}

// 100 000 rows: 50 000 messages of many conversations, 2 000 of them between alice and bob.
void fillHistory(const std::string& path)
{
    // Opens the store once only so its table exists; the rows themselves go in through raw sqlite
    // below, with one prepared insert inside one transaction, so the 100 000 inserts are committed
    // together.
    ChatLogStore store;
    store.Open(path);
    store.EnsureTable();
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "insert into chatlogs(owner,sender,receiver,content,createDate) values(?,?,?,?,?);", -1,
                       &insert, nullptr);
    for (int i = 0; i < 50000; ++i) {
        // Every 25th message is between alice and bob, 2 000 in all. Because 25 is odd,
        // consecutive multiples alternate in parity, so alice and bob take turns as sender: i = 25
        // gives alice to bob, and i = 50 gives bob to alice.
        const bool ours = i % 25 == 0;
        const std::string sender = ours ? (i % 2 ? "alice" : "bob") : "user" + std::to_string(i % 300);
        const std::string receiver = ours ? (i % 2 ? "bob" : "alice") : "user" + std::to_string((i + 7) % 300);
        char date[32];
        // The month runs from 1 to 10 and the day from 1 to 25. For example, i = 12345 gives month
        // 3, day 1 + 61 % 25 = 12, hour 205 % 24 = 13, and minute and second 45.
        std::snprintf(date, sizeof date, "2026-%02d-%02d %02d:%02d:%02d", 1 + i / 5000, 1 + i / 200 % 25, i / 60 % 24,
                      i % 60, i % 60);
        const std::string content = "message number " + std::to_string(i);
        // Each message is stored twice, once for each owner (the sender and then the receiver),
        // which is how 50 000 messages become 100 000 rows.
        for (const std::string* owner : {&sender, &receiver}) {
            sqlite3_reset(insert);
            sqlite3_bind_text(insert, 1, owner->c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, sender.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, receiver.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, content.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 5, date, -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
        }
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

void BM_HistoryOfOneContact(benchmark::State& state)
{
    const std::string path = (benchDir() / "mirvale.db").string();
    // The table is filled only when the database file is missing, so later runs in the same
    // process reuse it.
    if (!std::filesystem::exists(path))
        fillHistory(path);
    ChatLogStore store;
    store.Open(path);
    store.EnsureTable();
    for (auto _ : state) {
        auto rows = store.Query("alice", "bob");
        // The run counts as failed unless the query returns exactly 50 rows, even though the pair
        // has 2 000 messages in the table.
        if (rows.size() != 50)
            state.SkipWithError("history incomplete");
        benchmark::DoNotOptimize(rows);
    }
    // The counter reports the store's MaxId, not the number of rows the query returned.
    state.counters["rows"] = store.MaxId();
}
BENCHMARK(BM_HistoryOfOneContact)->Unit(benchmark::kMillisecond);

// A burst of 2 000 messages from one contact on screen, as the window handles it: each stored
// and appended to the page by itself (0), or stored in one transaction with the page written
// once (1). The second is what the window does with messages that arrive together.
void BM_MessageBurst(benchmark::State& state)
{
    const bool together = state.range(0) == 1;
    const auto dir = benchDir() / (together ? "burst-together" : "burst-one-by-one");
    std::filesystem::create_directories(dir);
    const auto page = dir / "bob.html";
    const TranscriptPictures pictures{dir};
    std::vector<ChatLog> burst(2000);
    for (std::size_t i = 0; i < burst.size(); ++i) {
        burst[i].sender = "bob";
        burst[i].receiver = "alice";
        burst[i].content = "message number " + std::to_string(i);
        burst[i].createDate = "2026-12-13 10:00:00";
    }
    for (auto _ : state) {
        // The setup is left out of the timing: both the database and the page are removed, so each
        // round starts from an empty store and no transcript.
        state.PauseTiming();
        std::filesystem::remove(dir / "mirvale.db");
        std::filesystem::remove(page);
        ChatLogStore store;
        store.Open((dir / "mirvale.db").string());
        store.EnsureTable();
        TranscriptTail tail;
        state.ResumeTiming();
        if (together) {
            // All the bubbles are collected in memory first, then stored with one Insert of the
            // whole vector, and the page is written once.
            for (const ChatLog& log : burst)
                tail.add(messageBubble({log.content, log.sender, log.createDate}, false, kDoctor, pictures));
            store.Insert(burst);
            tail.write(page);
        } else {
            for (const ChatLog& log : burst) {
                // Each message is stored by itself and appended to the page file by itself, 2 000
                // times.
                store.Insert(log);
                AppendToTranscript({log.content, log.sender, log.createDate}, page, false, kDoctor, pictures);
            }
        }
    }
}
BENCHMARK(BM_MessageBurst)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

const std::string kScript = std::string(MIRVALE_SOURCE_DIR) + "/tests/fixtures/xmpp_server.sh";

// A prosody of its own, from the fixture script.
struct Server {
    XmppSettings settings;
    bool ok = false;
    Server()
    {
        // The owner's pid goes to the script through its environment, together with the server
        // folder and the two accounts as user:password. The 2>&1 joins the error output to the
        // standard output, so the parsing below sees every line.
        const std::string command = "XMPP_SERVER_OWNER_PID=" + std::to_string(::getpid()) + " '" + kScript + "' start '" +
                                    (benchDir() / "server").string() + "' alice:alice-pw bob:bob-pw 2>&1";
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[512];
            while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
                output.append(buffer, n);
            // ok is set only when the pipe opened and the script exited with status 0.
            ok = ::pclose(pipe) == 0;
        }
        std::istringstream lines(output);
        // The port and the CA file are taken from the lines that start with "port=" and "ca=";
        // rfind at position 0 tests for that prefix. If a line is missing, that setting keeps its
        // default.
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("port=", 0) == 0)
                settings.port = std::stoi(line.substr(5));
            if (line.rfind("ca=", 0) == 0)
                settings.caFile = line.substr(3);
        }
        settings.server = "localhost";
    }
    ~Server()
    {
        // Stops the server and deletes the whole bench folder, which includes the chat database
        // and the burst folders.
        std::system(("'" + kScript + "' stop '" + (benchDir() / "server").string() + "'").c_str());
        std::filesystem::remove_all(benchDir());
    }
};

// Starts the server lazily, at the first XMPP benchmark, and only once; its destructor runs at
// program exit.
Server& server()
{
    static Server s;
    return s;
}

template <typename Predicate>
bool spin(Predicate done)
{
    // The session's callbacks reach this thread through runOnUiThread, so a wait has to pump Qt
    // events. Each processEvents call is limited to 1 ms, and the whole wait gives up after 20 s.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    // The predicate is checked once more at the end, so a result that arrives just at the deadline
    // still counts.
    return done();
}

// What a session hears, kept just far enough for the measurements.
class Listener : public ChatEvents {
public:
    void rosterReceived(const std::vector<RosterEntry>&) override { roster = true; }
    void itemAdded(const std::string&) override {}
    void presenceChanged(const std::string&, const std::string&, bool) override {}
    void vCardReceived(const std::string&, const std::string&, int) override {}
    void messageReceived(const std::string&, const std::string&, const std::string&) override { ++messages; }
    void messageNotDelivered(const std::string&, const std::string&) override {}
    bool roster = false;
    int messages = 0;
};

// Starts a session and attaches `listener` once the login is accepted.
std::shared_ptr<ChatSession> start(XMPPConnection& connection, const char* user, Listener& listener)
{
    // Every callback holds its own copy of the shared_ptr, which keeps the session alive for as
    // long as the connection keeps the callbacks.
    auto session = std::make_shared<ChatSession>(connection);
    SessionCallbacks callbacks;
    callbacks.prepare = [session](gloox::Client& client) { session->registerOn(client); };
    // The session keeps its events until it attaches.
    callbacks.connected = [session, &listener] {
        runOnUiThread(session.get(), [session, &listener] { session->attach(&listener); });
    };
    callbacks.release = [session](gloox::Client& client) { session->release(client); };
    // The password is the user name plus "-pw", which matches the accounts given to the server
    // script.
    connection.Connect(user, std::string(user) + "-pw", server().settings, std::move(callbacks));
    return session;
}

void BM_LoginToRoster(benchmark::State& state)
{
    if (!server().ok) {
        state.SkipWithError("no XMPP server");
        return;
    }
    for (auto _ : state) {
        // Each round builds a fresh connection, so the time measured runs from Connect until the
        // roster arrives; the detach and the disconnect are paused out of the timing.
        XMPPConnection connection;
        Listener listener;
        auto session = start(connection, "alice", listener);
        if (!spin([&] { return listener.roster; }))
            state.SkipWithError("no roster");
        state.PauseTiming();
        session->detach();
        connection.Disconnect();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoginToRoster)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MessageToPeer(benchmark::State& state)
{
    if (!server().ok) {
        state.SkipWithError("no XMPP server");
        return;
    }
    XMPPConnection aliceConnection, bobConnection;
    Listener alice, bob;
    // Both logins happen once, before the timing starts; each round then measures a single
    // message.
    auto aliceSession = start(aliceConnection, "alice", alice);
    auto bobSession = start(bobConnection, "bob", bob);
    if (!spin([&] { return alice.roster && bob.roster; })) {
        state.SkipWithError("no login");
        return;
    }
    for (auto _ : state) {
        // The count is compared against its value before the send, so the wait ends on this
        // message and not on an earlier one.
        const int before = bob.messages;
        aliceSession->sendMessage("bob@localhost", "a message of ordinary length for the peer");
        if (!spin([&] { return bob.messages > before; }))
            state.SkipWithError("message lost");
    }
    aliceSession->detach();
    bobSession->detach();
    aliceConnection.Disconnect();
    bobConnection.Disconnect();
}
BENCHMARK(BM_MessageToPeer)->Unit(benchmark::kMillisecond)->Iterations(50);

// The receiving program: accepts every offer and counts what it filed.
struct Receiver : TransferEvents {
    // offerReceived uses this pointer, so it has to be set before offers can arrive.
    RecordingTransfer* transfer = nullptr;
    int filed = 0;
    int failed = 0;
    void transferAdded(const TransferRow&) override {}
    void transferProgress(int, int) override {}
    void offerReceived(const TransferOffer& offer) override { transfer->answerOffer(offer.sid, true); }
    void offerWithdrawn(const std::string&) override { ++failed; }
    void sendFailed(int, const std::string&, const std::string&, SendFailure) override { ++failed; }
    void recordingSent(int) override {}
    void streamFailed() override { ++failed; }
    void streamNotConnected() override { ++failed; }
    void recordingReceived(int, const ReceivedRecording& r) override
    {
        ++filed;
        std::filesystem::remove(r.archivePath);  // the next round files it anew
    }
    void receiveFailed(int, const std::string&, const std::string&, ReceiveFailure) override { ++failed; }
};

// A 1 MB recording from one account to another, from the offer until it is in the archive.
void BM_RecordingTransfer(benchmark::State& state)
{
    if (!server().ok) {
        state.SkipWithError("no XMPP server");
        return;
    }
    const auto dir = benchDir() / "transfer";
    std::filesystem::create_directories(dir);
    const auto file = dir / "recording.ECG";
    {
        EcgHeader header;
        header.sampleRate = 200;
        header.startYear = 14;
        header.startMonth = 3;
        header.startTime = 5101530;
        const auto bytes = header.serialize();
        std::string contents(bytes.begin(), bytes.end());
        // Pads the file after the header to 1 000 000 bytes, with each byte set to i * 7 truncated
        // to char; for example, i = 40 gives 280, which is stored as 24.
        for (std::size_t i = contents.size(); i < 1000000; ++i)
            contents += static_cast<char>(i * 7);
        std::ofstream(file, std::ios::binary) << contents;
    }
    XMPPConnection aliceConnection, bobConnection;
    Listener alice, bob;
    auto aliceSession = start(aliceConnection, "alice", alice);
    auto bobSession = start(bobConnection, "bob", bob);
    if (!spin([&] { return alice.roster && bob.roster; })) {
        state.SkipWithError("no login");
        return;
    }
    RecordArchive archive(dir / "Corvana");
    archive.scan();
    Receiver receiver;
    Receiver sender;
    // Bob's transfer files what it receives into the archive. Alice's transfer is given no archive
    // because she only sends.
    RecordingTransfer bobTransfer(bobConnection, {dir / "incoming", &archive, kDefaultMaxReceiveBytes}, &receiver);
    RecordingTransfer aliceTransfer(aliceConnection, {dir / "incoming-alice", nullptr, kDefaultMaxReceiveBytes}, &sender);
    // Set before start(), so the first offer can already be answered.
    receiver.transfer = &bobTransfer;
    bobTransfer.start();
    aliceTransfer.start();
    for (auto _ : state) {
        const int before = receiver.filed;
        aliceTransfer.send("bob@localhost/gloox", file);
        // The wait also ends on any failure on either side; the round counts as a failure unless
        // the filed count went up.
        if (!spin([&] { return receiver.filed > before || receiver.failed > 0 || sender.failed > 0; }) ||
            receiver.filed == before)
            state.SkipWithError("recording not filed");
    }
    // Each round moves the 1 000 000-byte file once.
    state.SetBytesProcessed(state.iterations() * 1000000);
    aliceTransfer.stop();
    bobTransfer.stop();
    aliceSession->detach();
    bobSession->detach();
    aliceConnection.Disconnect();
    bobConnection.Disconnect();
}
BENCHMARK(BM_RecordingTransfer)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace mirvale

int main(int argc, char** argv)
{
    // The application object is created before any benchmark runs, so spin's processEvents and the
    // UI-thread handoff have an application to work with.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
