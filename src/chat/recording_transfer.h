#pragma once
// Recordings sent to and received from contacts over stream-initiated file transfer, in-band
// bytestreams only. Every transfer is a session of its own that keeps its peer, so a notice
// always goes to the contact who sent that recording. A received recording is written to a
// private temporary file in the program home, checked to be a recording that fits its size,
// and only then placed in the archive, never over a different recording; the temporary file
// goes in every case.
//
// gloox calls the handlers on the network thread; the window hears TransferEvents on the UI
// thread. One sender thread reads the files of all sends, in turns, and hands their chunks to
// the network thread, a few at a time for each; a send that ends (sent, refused, failed) lets
// go of its file at once. A received recording is filed (copied, synced, compared) on a filing
// thread of its own, so the chat goes on meanwhile.
//
// Nothing waits for a peer for ever: an offer whose sender has gone offline is withdrawn, a
// receive whose sender goes ends at once, and one that an accepted stream never starts or that
// stalls ends after the stall time-out; each leaves no file.

#include <gloox/bytestreamdatahandler.h>
#include <gloox/presencehandler.h>
#include <gloox/siprofilefthandler.h>

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace gloox {
class SIProfileFT;
}

namespace mirvale {

class RecordArchive;
class XMPPConnection;

inline constexpr std::size_t kTransferChunkBytes = 1024;
inline constexpr std::uint64_t kDefaultMaxReceiveBytes = std::uint64_t(1) << 30;

struct TransferSettings {
    std::filesystem::path receiveDir;  // private folder of the program home for incoming files
    RecordArchive* archive = nullptr;
    std::uint64_t maxReceiveBytes = kDefaultMaxReceiveBytes;
    // A receive that gets no data for this long (from its acceptance on) ends as incomplete.
    std::chrono::milliseconds stallTimeout = std::chrono::seconds(60);
    // Runs on the filing thread before each received recording is filed: lets a test hold the
    // filing there.
    std::function<void()> beforeFiling;
};

// One row of the transfer list.
struct TransferRow {
    int id = 0;
    std::string peerUser;
    std::string fileName;
    std::uint64_t size = 0;
    bool receiving = false;
};

struct TransferOffer {
    std::string sid;
    std::string peerUser;
    std::string fileName;  // as offered; shown only, never used as a path
    std::uint64_t size = 0;
};

enum class ReceiveFailure {
    TooLarge,      // declined: larger than the setting allows
    Empty,         // declined: nothing to receive
    NotRecording,  // no readable header, or a size that does not fit one
    Incomplete,    // the stream ended before the offered size, or ran past it
    WriteFailed,   // the temporary file or the archive could not be written
};

enum class SendFailure {
    NotReady,       // sent before the transfer was set up on the session (or after it ended)
    Refused,        // the recipient declined, or its program could not take the offer
    NotAcceptable,  // the recipient's program cannot take recordings this way
    PeerGone,       // the recipient went offline before or while it was sent
    StreamFailed,   // the stream broke while it was sent
};

struct ReceivedRecording {
    std::string peerUser;  // who sent it
    std::filesystem::path archivePath;
    std::string title;  // the recording's start, "2014-03-05 10:15:30"
};

// What the window hears, on the UI thread.
class TransferEvents {
public:
    virtual ~TransferEvents() = default;
    virtual void transferAdded(const TransferRow& row) = 0;
    virtual void transferProgress(int id, int percent) = 0;
    // The window asks its user and calls answerOffer(); an offer from a non-contact is left
    // unanswered.
    virtual void offerReceived(const TransferOffer& offer) = 0;
    // The offer's sender has gone before it was answered: its question goes, an answer is ignored.
    virtual void offerWithdrawn(const std::string& sid) = 0;
    // A recording of this program's was not sent; `id` is its row's.
    virtual void sendFailed(int id, const std::string& peerUser, const std::string& fileName, SendFailure failure) = 0;
    // A recording of this program's has been sent whole.
    virtual void recordingSent(int id) = 0;
    // A stream of a receive broke.
    virtual void streamFailed() = 0;
    virtual void streamNotConnected() = 0;
    virtual void recordingReceived(int id, const ReceivedRecording& recording) = 0;
    // `id` is -1 for an offer declined before it got a row.
    virtual void receiveFailed(int id, const std::string& peerUser, const std::string& fileName,
                               ReceiveFailure failure) = 0;
};

// Percent of `done` in `size`, truncated; 0 for an empty size.
int transferPercent(std::uint64_t done, std::uint64_t size);

// "2k" for 2500 bytes.
std::string sizeInKilobytes(std::uint64_t size);

// The last component of an offered name, for showing ("../../x.ECG" is "x.ECG").
std::string offeredFileName(std::string_view name);

// The outcome of filing a received file.
struct ArchiveOutcome {
    bool ok = false;
    ReceiveFailure failure = ReceiveFailure::WriteFailed;
    std::filesystem::path path;
    std::string title;
};
// Files the completely received `file` (`size` bytes) into the archive by the archive's rule:
// it must be a recording of that size; the same recording already there is fine; a different
// one under its name keeps its place and the new one gets a numbered name beside it. `file` is
// removed in every case.
ArchiveOutcome archiveReceivedFile(const std::filesystem::path& file, std::uint64_t size, RecordArchive& archive);

class RecordingTransfer : public QObject, public gloox::SIProfileFTHandler, public gloox::BytestreamDataHandler,
                          public gloox::PresenceHandler {
public:
    RecordingTransfer(XMPPConnection& connection, TransferSettings settings, TransferEvents* events);
    ~RecordingTransfer() override;

    // UI thread: sets up the file transfer on the session's client.
    void start();
    // UI thread: offers `file` to `peerJid` (full JID); false when it cannot be opened. A send
    // that cannot be offered (no session, or before start()) gets a row and fails at once.
    bool send(const std::string& peerJid, const std::filesystem::path& file);
    // UI thread: the user's answer to an offer.
    void answerOffer(const std::string& sid, bool accept);
    // A recording is being received (or, received whole, being filed).
    bool receiving() const;
    // UI thread: ends every transfer (partial files removed; recordings received whole are
    // filed first) and takes the transfer off the client. Call before the connection
    // disconnects; no event follows.
    void stop();

    // gloox::SIProfileFTHandler
    void handleFTRequest(const gloox::JID& from, const gloox::JID& to, const std::string& sid,
                         const std::string& name, long size, const std::string& hash, const std::string& date,
                         const std::string& mimetype, const std::string& desc, int stypes) override;
    void handleFTRequestError(const gloox::IQ& iq, const std::string& sid) override;
    void handleFTBytestream(gloox::Bytestream* bs) override;
    const std::string handleOOBRequestResult(const gloox::JID&, const gloox::JID&, const std::string&) override
    {
        return {};
    }
    // gloox::BytestreamDataHandler
    void handleBytestreamData(gloox::Bytestream* bs, const std::string& data) override;
    void handleBytestreamError(gloox::Bytestream* bs, const gloox::IQ& iq) override;
    void handleBytestreamOpen(gloox::Bytestream* bs) override;
    void handleBytestreamClose(gloox::Bytestream* bs) override;
    // gloox::PresenceHandler: a peer that goes offline takes its offers and receives with it.
    void handlePresence(const gloox::Presence& presence) override;

private:
    struct Session;
    struct PendingOffer;
    struct ChunkInFlight;
    struct Sender;
    struct Filer;

    void deliver(std::function<void(TransferEvents&)> event);
    // Network thread (or the UI thread before a session runs): a row for a send that fails
    // before it was offered.
    void failUnoffered(const std::shared_ptr<Session>& session);
    // The sender thread: reads the files of all sends in turns.
    void sendLoop();
    // Network thread: a send is over (marked ended, its stream id kept); it leaves the lists and
    // the sender, which lets go of its file. False when it had ended before.
    bool endSend(const std::shared_ptr<Session>& session);
    // Network thread: a send ended by `failure`, told once.
    void sendEnded(const std::shared_ptr<Session>& session, SendFailure failure);
    void progressed(Session& session);
    void finishReceive(const std::shared_ptr<Session>& session, bool closed);
    // The filing thread: files the completed receives in turn.
    void fileLoop();
    std::shared_ptr<Session> findSession(const std::string& sid, bool receiving);
    void forget(const std::shared_ptr<Session>& session);
    // Its own thread: ends receives that got nothing for the stall time-out.
    void watchStalls();
    void endIfStalled(const std::shared_ptr<Session>& session);

    XMPPConnection& connection_;
    TransferSettings settings_;

    mutable std::mutex mutex_;
    TransferEvents* events_;
    std::vector<std::shared_ptr<Session>> sending_;
    std::vector<std::shared_ptr<Session>> receivingList_;
    std::map<std::string, std::unique_ptr<PendingOffer>> offers_;  // by sid
    bool stopped_ = false;
    std::shared_ptr<Sender> sender_;  // shared with the chunks in flight
    std::thread senderThread_;
    std::unique_ptr<Filer> filer_;
    std::thread filerThread_;
    std::condition_variable receivesChanged_;  // wakes watchStalls
    std::thread stallWatch_;
    // Network thread only (or after it has ended).
    std::unique_ptr<gloox::SIProfileFT> ft_;
    std::vector<gloox::Bytestream*> streams_;  // every stream gloox handed over, disposed at the end
    std::set<std::string> endedSends_;  // the stream ids of sends whose failure was told
    void disposeStreams();
};

}  // namespace mirvale
