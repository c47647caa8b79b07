#pragma once
// An account signed in with this program's recording transfer, recording what its window
// would hear; offers are answered at once.

#include "session_probe.h"
#include "xmpp_fixture.h"

#include "chat/recording_transfer.h"
#include "device/record_archive.h"
#include "synth.h"

#include "common/test_support.h"

#include <gloox/bytestream.h>
#include <gloox/client.h>
#include <gloox/event.h>
#include <gloox/eventhandler.h>
#include <gloox/siprofileft.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mirvale::test {

// A recording of ten minutes as a patient's own file, written to `file`: about 240 chunks of a
// transfer.
inline void writeSampleRecording(const std::filesystem::path& file)
{
    SynthOptions options;
    options.seconds = 600;
    options.userName = "Ann Lee";
    options.patientId = "A1B2C3D";
    writeFileBytes(file, synthesise(options).fileBytes);
}

// What a program's window would hear; offers are answered at once (unless `answer` is off).
struct TransferProbe : TransferEvents {
    RecordingTransfer* transfer = nullptr;
    bool answer = true;
    bool accept = true;
    std::vector<std::string> withdrawn;
    std::vector<TransferRow> rows;
    std::map<int, int> percent;
    std::vector<TransferOffer> offers;
    std::vector<std::pair<std::string, SendFailure>> sendFailures;  // by file name
    std::vector<int> sent;
    std::vector<ReceivedRecording> received;
    std::vector<ReceiveFailure> failures;

    void transferAdded(const TransferRow& row) override { rows.push_back(row); }
    void transferProgress(int id, int p) override { percent[id] = p; }
    void offerReceived(const TransferOffer& offer) override
    {
        offers.push_back(offer);
        if (answer)
            transfer->answerOffer(offer.sid, accept);
    }
    void offerWithdrawn(const std::string& sid) override { withdrawn.push_back(sid); }
    void sendFailed(int, const std::string&, const std::string& name, SendFailure f) override { sendFailures.emplace_back(name, f); }
    void recordingSent(int id) override { sent.push_back(id); }
    void streamFailed() override {}
    void streamNotConnected() override {}
    void recordingReceived(int, const ReceivedRecording& r) override { received.push_back(r); }
    void receiveFailed(int, const std::string&, const std::string&, ReceiveFailure f) override { failures.push_back(f); }
};

// Pings `to` from `from` and waits, without running this thread's events, for the answer: what
// `from` sent before has then been handled by `to`'s program, and everything that program handed
// to its window waits in this thread's queue.
inline bool pingAndWait(XMPPConnection& from, const std::string& to)
{
    struct Pong : gloox::EventHandler {
        std::mutex mutex;
        std::condition_variable answered;
        bool done = false;
        bool ok = false;
        void handleEvent(const gloox::Event& event) override
        {
            std::lock_guard lock(mutex);
            done = true;
            ok = event.eventType() == gloox::Event::PingPong;
            answered.notify_all();
        }
    };
    auto pong = std::make_shared<Pong>();
    if (!from.post([pong, to](gloox::Client& client) { client.xmppPing(gloox::JID(to), pong.get()); }))
        return false;
    std::unique_lock lock(pong->mutex);
    if (!pong->answered.wait_for(lock, std::chrono::seconds(20), [&] { return pong->done; })) {  // guard only
        static std::vector<std::shared_ptr<Pong>> unanswered;  // the client may still answer into it
        unanswered.push_back(pong);
    }
    return pong->ok;
}

// One account with the transfer of this program.
struct Program {
    explicit Program(const std::string& user, const std::filesystem::path& home, std::uint64_t maxBytes = kDefaultMaxReceiveBytes,
                     std::chrono::milliseconds stallTimeout = std::chrono::seconds(60),
                     std::function<void()> beforeFiling = {})
        : probe(connection), archive(home / "Corvana")
    {
        archive.scan();
        probe.login(user, XmppServer::passwordOf(user), XmppServer::instance().settings());
        TransferSettings settings;
        settings.receiveDir = home / "incoming";
        settings.archive = &archive;
        settings.maxReceiveBytes = maxBytes;
        settings.stallTimeout = stallTimeout;
        settings.beforeFiling = std::move(beforeFiling);
        transfer = std::make_unique<RecordingTransfer>(connection, settings, &events);
        events.transfer = transfer.get();
    }
    ~Program()
    {
        transfer->stop();
        probe.logout();
    }
    bool ready()
    {
        if (!probe.loggedIn())
            return false;
        transfer->start();
        // Once the server has answered a ping sent after it, the transfer is set up: an offer
        // that comes now finds it.
        return pingAndWait(connection, "localhost");
    }

    XMPPConnection connection;
    SessionProbe probe;
    RecordArchive archive;
    TransferProbe events;
    std::unique_ptr<RecordingTransfer> transfer;
};

// A peer that offers a name and a size and then sends whatever bytes it was given.
class RawSender : public gloox::SIProfileFTHandler, public gloox::BytestreamDataHandler {
public:
    explicit RawSender(const std::string& user) : probe_(connection_)
    {
        probe_.login(user, XmppServer::passwordOf(user), XmppServer::instance().settings());
    }
    ~RawSender() override
    {
        connection_.post([this](gloox::Client&) {
            for (gloox::Bytestream* stream : streams_)
                ft_->dispose(stream);
            ft_.reset();
        });
        probe_.logout();
    }
    bool ready()
    {
        if (!probe_.loggedIn())
            return false;
        connection_.post([this](gloox::Client& client) { ft_ = std::make_unique<gloox::SIProfileFT>(&client, this); });
        return true;
    }
    void offer(const std::string& to, const std::string& name, long size, std::string bytes)
    {
        connection_.post([=, this](gloox::Client&) {
            bytes_ = bytes;
            ft_->requestFT(gloox::JID(to), name, size, "", "", "", "", gloox::SIProfileFT::FTTypeIBB);
        });
    }

    std::atomic<bool> refused{false};
    std::atomic<bool> closeAtEnd{true};  // set before offering
    std::atomic<bool> openStream{true};  // false: an accepted offer's stream is never opened
    XMPPConnection& connection() { return connection_; }

    void handleFTRequest(const gloox::JID&, const gloox::JID&, const std::string&, const std::string&, long,
                         const std::string&, const std::string&, const std::string&, const std::string&, int) override {}
    void handleFTRequestError(const gloox::IQ&, const std::string&) override { refused = true; }
    void handleFTBytestream(gloox::Bytestream* bs) override
    {
        streams_.push_back(bs);
        bs->registerBytestreamDataHandler(this);
        if (openStream)
            bs->connect();
    }
    const std::string handleOOBRequestResult(const gloox::JID&, const gloox::JID&, const std::string&) override { return {}; }
    void handleBytestreamData(gloox::Bytestream*, const std::string&) override {}
    void handleBytestreamError(gloox::Bytestream*, const gloox::IQ&) override {}
    void handleBytestreamOpen(gloox::Bytestream* bs) override
    {
        // The stream counts as open once this call has returned.
        connection_.post([this, bs](gloox::Client&) {
            for (std::size_t at = 0; at < bytes_.size(); at += kTransferChunkBytes)
                bs->send(bytes_.substr(at, kTransferChunkBytes));
            if (closeAtEnd)
                bs->close();
        });
    }
    void handleBytestreamClose(gloox::Bytestream*) override {}

private:
    XMPPConnection connection_;
    SessionProbe probe_;
    std::unique_ptr<gloox::SIProfileFT> ft_;
    std::vector<gloox::Bytestream*> streams_;
    std::string bytes_;
};

// Whether this process holds `file` open.
inline bool openHere(const std::filesystem::path& file)
{
    std::error_code ec;
    const auto target = std::filesystem::canonical(file, ec);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec))
        if (std::filesystem::read_symlink(entry.path(), ec) == target)
            return true;
    return false;
}

inline bool emptyFolder(const std::filesystem::path& dir)
{
    std::error_code ec;
    return !std::filesystem::exists(dir, ec) || std::filesystem::is_empty(dir, ec);
}

}  // namespace mirvale::test
