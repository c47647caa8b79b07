/*
 * Sends recordings to contacts and receives them over gloox SI file transfer with in-band
 * bytestreams, and reports each transfer to the UI thread through TransferEvents. Three threads of
 * its own support the network thread. The sender thread reads files in chunks and posts them to be
 * written to the stream, with at most kChunksInFlight pending for each send. The filer thread
 * syncs completely received files and hands them to the record archive. The stall watch ends
 * receives that get no data within the stall timeout. Sessions are shared among these threads:
 * mutex_ guards the session lists and offers, and the sender and filer each guard their own queue.
 * start() must run before any transfer, and stop() ends the threads and posts the clean-up of the
 * gloox objects.
 */
#include "chat/recording_transfer.h"

#include "chat/contact.h"
#include "chat/xmpp_connection.h"
#include "ui_thread/ui_thread.h"
#include "device/record_archive.h"
#include "record/posix_file.h"
#include "record/record_file.h"

#include <gloox/bytestream.h>
#include <gloox/client.h>
#include <gloox/error.h>
#include <gloox/iq.h>
#include <gloox/presence.h>
#include <gloox/siprofileft.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace mirvale {

namespace {

// Atomic, so sessions created on different threads still get distinct row ids.
std::atomic<int> g_nextSessionId{0};

// Chunks of a send handed to the network thread and not yet written to the stream.
constexpr int kChunksInFlight = 32;

using Clock = std::chrono::steady_clock;

std::int64_t clockNow()
{
    // This is a raw tick count, so it fits a std::atomic<std::int64_t>; lastActive turns it back
    // into a time point.
    return Clock::now().time_since_epoch().count();
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // An interrupted write is retried and a short write continues with the rest; 0 or any
        // other error gives false.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string titleOf(const LocalDateTime& t)
{
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

}  // namespace

int transferPercent(std::uint64_t done, std::uint64_t size)
{
    // A size of zero gives 0 rather than a division by zero.
    if (size == 0)
        return 0;
    // The result is truncated: 999 of 1000 bytes gives 99, and only done == size gives 100.
    return static_cast<int>(static_cast<double>(done) / static_cast<double>(size) * 100.0);
}

std::string sizeInKilobytes(std::uint64_t size)
{
    // The size is rounded down: 1023 bytes gives "0k".
    return std::to_string(size / 1024) + "k";
}

std::string offeredFileName(std::string_view name)
{
    // Only the part after the last "/" or "\" is kept: "a/b\c.rec" gives "c.rec".
    const auto slash = name.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

ArchiveOutcome archiveReceivedFile(const fs::path& file, std::uint64_t size, RecordArchive& archive)
{
    // The guard unlinks the temporary file on every return, whether the recording was filed or
    // not.
    struct Remove {
        const fs::path& file;
        ~Remove() { ::unlink(file.c_str()); }
    } remove{file};

    ArchiveOutcome outcome;
    std::error_code ec;
    RecordInfo info = RecordInfo::fromFile(file);
    // The file on disk must have exactly the offered size and a header that isRecordFile accepts
    // for that size; otherwise the outcome is NotRecording.
    if (fs::file_size(file, ec) != size || ec || !info.header ||
        !isRecordFile(static_cast<std::int64_t>(size), *info.header)) {
        outcome.failure = ReceiveFailure::NotRecording;
        return outcome;
    }
    info.ParseHeader();
    const ArchiveFiling filing = archive.fileRecording(info, file);
    if (!filing.ok())
        return outcome;
    outcome.ok = true;
    outcome.path = filing.path;
    // The title is the recording's start time, formatted by titleOf.
    outcome.title = titleOf(info.startTime);
    return outcome;
}

struct RecordingTransfer::Session {
    // The id is taken once, when the session is constructed, and names its row in every event.
    int id = g_nextSessionId++;
    std::string sid;
    std::string peerJid;
    std::string peerUser;
    std::string fileName;
    fs::path file;  // sending: the recording; receiving: the temporary file
    // Sending: closed by the sender thread once read whole or ended, or with the last holder
    // of a send that never started; receiving: closed when the receive ends or is filed.
    int fd = -1;
    std::uint64_t size = 0;
    bool receiving = false;
    // Network thread only.
    std::uint64_t done = 0;
    int percent = 0;
    bool failed = false;
    bool started = false;
    bool ended = false;  // sending: sent, or its failure told
    gloox::Bytestream* stream = nullptr;
    // Sending: how far the sender thread has read (that thread only) and, under the sender's
    // mutex, the chunks on their way and whether the send was ended.
    std::uint64_t offset = 0;
    int inFlight = 0;
    bool cancelled = false;
    // Receiving: when data last came (or the offer was accepted); read by the stall watch.
    std::atomic<std::int64_t> activeAt{clockNow()};
    bool expiring = false;  // under the transfer's mutex: its end for stalling is posted

    // Turns the tick count stored in activeAt back into a time point for the stall watch.
    Clock::time_point lastActive() const { return Clock::time_point(Clock::duration(activeAt.load())); }

    void releaseFile()
    {
        // std::exchange sets fd to -1 before the close, so a second call does nothing.
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
    }
    // Whatever file is still open is closed when the last holder of the session lets it go.
    ~Session() { releaseFile(); }
};

// The sends whose streams are open, read by the one sender thread.
struct RecordingTransfer::Sender {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Session>> sends;
    bool stopped = false;
};

// Completely received recordings waiting to be filed, in the order they came.
struct RecordingTransfer::Filer {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Session>> waiting;
    // receiving() reads this flag together with the queue.
    bool filing = false;  // one is being filed
    bool stopped = false;
};

// A chunk handed to the network thread counts until its task is gone, whether it ran or the
// ending session dropped it, so the sender never waits for a chunk nobody will take.
struct RecordingTransfer::ChunkInFlight {
    ChunkInFlight(std::shared_ptr<Session> s, std::shared_ptr<Sender> to) : session(std::move(s)), sender(std::move(to))
    {
        // Counted under the sender's mutex, because sendLoop decides room and completion from
        // inFlight under that same lock.
        std::lock_guard lock(sender->mutex);
        ++session->inFlight;
    }
    ~ChunkInFlight()
    {
        std::lock_guard lock(sender->mutex);
        --session->inFlight;
        // Wakes sendLoop, which may now have room for more chunks or may find the send finished.
        sender->changed.notify_all();
    }
    // Not copyable, so each chunk is counted up and down exactly once.
    ChunkInFlight(const ChunkInFlight&) = delete;
    ChunkInFlight& operator=(const ChunkInFlight&) = delete;

    std::shared_ptr<Session> session;
    std::shared_ptr<Sender> sender;
};

struct RecordingTransfer::PendingOffer {
    gloox::JID from;
    TransferOffer offer;
};

RecordingTransfer::RecordingTransfer(XMPPConnection& connection, TransferSettings settings, TransferEvents* events)
    : connection_(connection), settings_(std::move(settings)), events_(events), sender_(std::make_shared<Sender>()),
      filer_(std::make_unique<Filer>())
{
    // Each of the three threads runs until stop() sets its stopped flag.
    stallWatch_ = std::thread([this] { watchStalls(); });
    senderThread_ = std::thread([this] { sendLoop(); });
    filerThread_ = std::thread([this] { fileLoop(); });
}

RecordingTransfer::~RecordingTransfer()
{
    // stop() returns at once when it has already run.
    stop();
    // The network thread has ended (the connection disconnected after stop()), or never ran
    // the clean-up: whatever is left goes here.
    for (const auto& session : receivingList_)
        ::unlink(session->file.c_str());
    receivingList_.clear();
    sending_.clear();
    // The streams are disposed before ft_ is reset, because disposal goes through ft_.
    disposeStreams();
    ft_.reset();
}

void RecordingTransfer::disposeStreams()
{
    for (gloox::Bytestream* stream : streams_) {
        // The data handler is removed first, so a stream being disposed calls nothing more on this
        // object.
        stream->removeBytestreamDataHandler();
        if (ft_)  // streams come from it, so it is there
            ft_->dispose(stream);
    }
    streams_.clear();
}

void RecordingTransfer::deliver(std::function<void(TransferEvents&)> event)
{
    // events_ is read under the mutex when the task runs, so once stop() has cleared it, later
    // events are dropped.
    runOnUiThread(this, [this, event = std::move(event)] {
        TransferEvents* events = nullptr;
        {
            std::lock_guard lock(mutex_);
            events = events_;
        }
        if (events)
            event(*events);
    });
}

void RecordingTransfer::start()
{
    connection_.post([this](gloox::Client& client) {
        // The transfer profile is created only once, so a second start() does nothing. The
        // presence handler reports peers that go offline.
        if (!ft_) {
            ft_ = std::make_unique<gloox::SIProfileFT>(&client, this);
            client.registerPresenceHandler(this);
        }
    });
}

bool RecordingTransfer::send(const std::string& peerJid, const fs::path& file)
{
    auto session = std::make_shared<Session>();
    // Only a regular file that can be opened is accepted; otherwise send returns false with no
    // row, and the Session destructor closes any fd it got.
    session->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (session->fd < 0 || ::fstat(session->fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    session->file = file;
    session->fileName = file.filename().string();
    session->size = static_cast<std::uint64_t>(st.st_size);
    session->peerJid = peerJid;
    session->peerUser = userNameOf(peerJid);
    // post() gives false when the connection cannot take the task; the failure is then told as
    // NotReady with a row.
    const bool posted = connection_.post([this, session](gloox::Client&) {
        if (!ft_) {
            // ft_ is null before start() has run on the network thread, or after stop()'s
            // clean-up.
            failUnoffered(session);
            return;
        }
        // An empty recording gets no stream id: its row stays at 0%.
        session->sid = ft_->requestFT(gloox::JID(session->peerJid), session->fileName,
                                      static_cast<long>(session->size), "", "Sending", "", "",
                                      gloox::SIProfileFT::FTTypeIBB);
        // Only a send with a stream id is tracked, so findSession can find it; the row is added
        // either way.
        if (!session->sid.empty()) {
            std::lock_guard lock(mutex_);
            sending_.push_back(session);
        }
        deliver([row = TransferRow{session->id, session->peerUser, session->fileName, session->size, false}](
                    TransferEvents& events) { events.transferAdded(row); });
    });
    if (!posted)
        failUnoffered(session);
    // true even when the post failed, since that failure is reported through events.
    return true;
}

void RecordingTransfer::failUnoffered(const std::shared_ptr<Session>& session)
{
    // No stream will come, so the file is closed now.
    session->releaseFile();
    // The row is added and marked failed in one UI task, so the row exists before its failure.
    deliver([row = TransferRow{session->id, session->peerUser, session->fileName, session->size, false}](
                TransferEvents& events) {
        events.transferAdded(row);
        events.sendFailed(row.id, row.peerUser, row.fileName, SendFailure::NotReady);
    });
}

void RecordingTransfer::answerOffer(const std::string& sid, bool accept)
{
    connection_.post([this, sid, accept](gloox::Client&) {
        // The offer is taken out under the lock, so a repeated answer, or an offer withdrawn by a
        // presence change, finds nothing and returns.
        std::unique_ptr<PendingOffer> pending;
        {
            std::lock_guard lock(mutex_);
            const auto it = offers_.find(sid);
            if (it == offers_.end())
                return;
            pending = std::move(it->second);
            offers_.erase(it);
        }
        // After stop()'s clean-up, ft_ is null and the offer is simply dropped.
        if (!ft_)
            return;
        if (!accept) {
            ft_->declineFT(pending->from, sid, gloox::SIManager::RequestRejected);
            return;
        }
        auto session = std::make_shared<Session>();
        // Partial recordings go to a folder of the user alone, never through a link to one elsewhere.
        std::string name = (settings_.receiveDir / "incoming.XXXXXX").string();
        // mkostemp runs only when makeOwnFolder returns false; it fills in the XXXXXX and creates
        // a new file. In every other case fd is -1 and the offer is declined.
        session->fd = !makeOwnFolder(settings_.receiveDir) ? ::mkostemp(name.data(), O_CLOEXEC) : -1;
        // Reported with id -1, because no row has been added for this offer.
        if (session->fd < 0) {
            ft_->declineFT(pending->from, sid, gloox::SIManager::RequestRejected);
            deliver([offer = pending->offer](TransferEvents& events) {
                events.receiveFailed(-1, offer.peerUser, offer.fileName, ReceiveFailure::WriteFailed);
            });
            return;
        }
        session->file = name;
        session->sid = sid;
        session->peerJid = pending->from.full();
        session->peerUser = pending->offer.peerUser;
        session->fileName = pending->offer.fileName;
        session->size = pending->offer.size;
        session->receiving = true;
        {
            std::lock_guard lock(mutex_);
            // The session is listed before acceptFT, so data that arrives finds it. The notify
            // wakes the stall watch to start timing it.
            receivingList_.push_back(session);
        }
        receivesChanged_.notify_all();
        deliver([row = TransferRow{session->id, session->peerUser, session->fileName, session->size, true}](
                    TransferEvents& events) { events.transferAdded(row); });
        // Accepted only after the row has been posted, so the UI gets the row before any progress
        // for it.
        ft_->acceptFT(pending->from, sid, gloox::SIProfileFT::FTTypeIBB);
    });
}

bool RecordingTransfer::receiving() const
{
    {
        std::lock_guard lock(mutex_);
        // The two locks are taken one after the other, never together.
        if (!receivingList_.empty())
            return true;
    }
    // A received recording still being filed is still being received.
    std::lock_guard lock(filer_->mutex);
    return filer_->filing || !filer_->waiting.empty();
}

void RecordingTransfer::stop()
{
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        // Clearing events_ makes every later deliver() drop its event.
        stopped_ = true;
        events_ = nullptr;
        // Wakes the stall watch so that it sees stopped_ and returns.
        receivesChanged_.notify_all();
    }
    {
        std::lock_guard lock(sender_->mutex);
        sender_->stopped = true;
        sender_->changed.notify_all();
    }
    {
        std::lock_guard lock(filer_->mutex);
        filer_->stopped = true;
        filer_->changed.notify_all();
    }
    // The sender thread is joined first. The filer returns only once its queue is empty, so
    // recordings already received whole are still filed.
    if (senderThread_.joinable())
        senderThread_.join();
    // Recordings received whole are filed (as the network thread did before it ended).
    if (filerThread_.joinable())
        filerThread_.join();
    if (stallWatch_.joinable())
        stallWatch_.join();
    // The gloox objects belong to the network thread, so their clean-up is posted; the destructor
    // handles whatever is left if the task never runs.
    connection_.post([this](gloox::Client& client) {
        if (ft_)
            client.removePresenceHandler(this);
        std::vector<std::shared_ptr<Session>> sessions;
        {
            std::lock_guard lock(mutex_);
            sessions = sending_;
            sessions.insert(sessions.end(), receivingList_.begin(), receivingList_.end());
            // Partial recordings are deleted here.
            for (const auto& session : receivingList_)
                ::unlink(session->file.c_str());  // a partial recording is not kept
            receivingList_.clear();
            sending_.clear();
            offers_.clear();
        }
        endedSends_.clear();
        // Stream pointers are cleared before disposal, so no session keeps a pointer to a disposed
        // stream.
        for (const auto& session : sessions)
            session->stream = nullptr;
        disposeStreams();
        ft_.reset();
    });
}

std::shared_ptr<RecordingTransfer::Session> RecordingTransfer::findSession(const std::string& sid, bool receiving)
{
    std::lock_guard lock(mutex_);
    // An empty sid never matches, so a send without a stream id is never found.
    for (const auto& session : receiving ? receivingList_ : sending_)
        if (!sid.empty() && session->sid == sid)
            return session;
    return nullptr;
}

void RecordingTransfer::forget(const std::shared_ptr<Session>& session)
{
    std::lock_guard lock(mutex_);
    // Only receives are removed here; a send leaves sending_ in endSend.
    std::erase(receivingList_, session);
}

void RecordingTransfer::handleFTRequest(const gloox::JID& from, const gloox::JID&, const std::string& sid,
                                        const std::string& name, long size, const std::string&, const std::string&,
                                        const std::string&, const std::string&, int)
{
    // A size of zero or below becomes 0, and the peer is shown by the user name of the sender's
    // JID.
    TransferOffer offer{sid, from.username(), offeredFileName(name), size > 0 ? std::uint64_t(size) : 0};
    // An empty offer or one above maxReceiveBytes is declined at once and reported with id -1,
    // since it never gets a row.
    if (size <= 0 || offer.size > settings_.maxReceiveBytes) {
        ft_->declineFT(from, sid, gloox::SIManager::RequestRejected);
        deliver([offer, failure = size <= 0 ? ReceiveFailure::Empty : ReceiveFailure::TooLarge](TransferEvents& events) {
            events.receiveFailed(-1, offer.peerUser, offer.fileName, failure);
        });
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // An offer with the same sid replaces the one before it.
        offers_[sid] = std::make_unique<PendingOffer>(PendingOffer{from, offer});
    }
    deliver([offer](TransferEvents& events) { events.offerReceived(offer); });
}

void RecordingTransfer::handleFTRequestError(const gloox::IQ& iq, const std::string& sid)
{
    const auto session = findSession(sid, false);
    if (!session)
        return;
    // A missing error element or any other error condition gives Refused.
    SendFailure failure = SendFailure::Refused;
    if (const gloox::Error* error = iq.error()) {
        switch (error->error()) {
        case gloox::StanzaErrorNotAcceptable: failure = SendFailure::NotAcceptable; break;
        // The server answers for a recipient that has gone.
        case gloox::StanzaErrorServiceUnavailable:
        case gloox::StanzaErrorRecipientUnavailable: failure = SendFailure::PeerGone; break;
        default: break;
        }
    }
    // sendEnded ignores a send that has already ended.
    sendEnded(session, failure);
}

void RecordingTransfer::handleFTBytestream(gloox::Bytestream* bs)
{
    // Every stream is kept for disposal, including one that matches no session.
    streams_.push_back(bs);
    bs->registerBytestreamDataHandler(this);
    auto session = findSession(bs->sid(), true);
    if (!session)
        session = findSession(bs->sid(), false);
    // The receive list is searched first, then the send list.
    if (session) {
        session->stream = bs;
        // Restarts the stall timer, which the watch applies to receives only.
        session->activeAt = clockNow();
    }
    // A failed connect is reported without a session or row id.
    if (!bs->connect())
        deliver([](TransferEvents& events) { events.streamNotConnected(); });
}

void RecordingTransfer::handleBytestreamOpen(gloox::Bytestream* bs)
{
    const auto session = findSession(bs->sid(), false);
    // Only the first open of a live send counts; a late open after the send ended is ignored.
    if (!session || session->started || session->ended)
        return;
    session->started = true;
    session->stream = bs;
    std::lock_guard lock(sender_->mutex);
    // From here on the sender thread reads the file.
    sender_->sends.push_back(session);
    sender_->changed.notify_all();
}

void RecordingTransfer::sendLoop()
{
    Sender& sender = *sender_;
    std::vector<char> block(kTransferChunkBytes);
    for (;;) {
        // Each send whose chunks on their way leave room reads as many as fit, in turns; a send
        // read whole and with no chunk left on the way is closed.
        std::vector<std::pair<std::shared_ptr<Session>, int>> turns;
        std::vector<std::shared_ptr<Session>> whole;
        {
            std::unique_lock lock(sender.mutex);
            // The predicate runs under the lock on every wake. It drops cancelled sends and closes
            // their files, moves each finished send (read whole with no chunk pending) to `whole`,
            // and lists every other send with room; for example, 30 chunks pending give room for
            // 2.
            sender.changed.wait(lock, [&] {
                turns.clear();
                for (auto it = sender.sends.begin(); it != sender.sends.end();) {
                    Session& session = **it;
                    if (session.cancelled) {
                        session.releaseFile();
                        it = sender.sends.erase(it);
                        continue;
                    }
                    if (session.offset >= session.size && session.inFlight == 0) {
                        whole.push_back(*it);
                        it = sender.sends.erase(it);
                        continue;
                    }
                    if (session.offset < session.size && session.inFlight < kChunksInFlight)
                        turns.emplace_back(*it, kChunksInFlight - session.inFlight);
                    ++it;
                }
                return sender.stopped || !turns.empty() || !whole.empty();
            });
            // On stop, open sends are abandoned; their files close with their sessions.
            if (sender.stopped)
                return;
        }
        for (const auto& session : whole)
            connection_.post([this, session](gloox::Client&) {
                // endSend gives false when a failure has already ended the send, and then neither
                // a close nor a success is told.
                if (!endSend(session))  // before the close, whose handler must not take it for a failure
                    return;
                if (session->stream)
                    session->stream->close();
                deliver([id = session->id](TransferEvents& events) { events.recordingSent(id); });
            });
        for (const auto& [session, room] : turns) {
            for (int i = 0; i < room && session->offset < session->size; ++i) {
                // pread reads by offset, so no shared file position is involved; offset is touched
                // only on this thread.
                const ssize_t got = ::pread(session->fd, block.data(), block.size(), static_cast<off_t>(session->offset));
                if (got <= 0) {
                    // The file cannot be read (or became shorter): what was sent is not the recording.
                    session->offset = session->size;
                    session->releaseFile();
                    connection_.post([this, session](gloox::Client&) {
                        sendEnded(session, SendFailure::StreamFailed);
                        if (session->stream)
                            session->stream->close();
                    });
                    break;
                }
                session->offset += static_cast<std::uint64_t>(got);
                if (session->offset >= session->size)
                    session->releaseFile();  // read whole: the file is not needed any more
                // Counted before the post: if the task is dropped, the count falls when the task
                // goes.
                const auto chunkInFlight = std::make_shared<ChunkInFlight>(session, sender_);
                const bool queued = connection_.post(
                    [this, session, chunkInFlight, chunk = std::string(block.data(), static_cast<std::size_t>(got))](gloox::Client&) {
                        // Chunks still queued after a send ends are skipped, while their
                        // ChunkInFlight still counts down.
                        if (session->ended)
                            return;
                        // The stream is null once stop()'s clean-up has cleared it.
                        if (session->stream && session->stream->send(chunk)) {
                            session->done += chunk.size();
                            progressed(*session);
                        } else {
                            sendEnded(session, SendFailure::StreamFailed);
                        }
                    });
                if (!queued) {
                    // The session is over: nothing will take this chunk, nor any other of this send.
                    std::lock_guard lock(sender.mutex);
                    // Marked under the sender's lock; the next wait pass removes the send and
                    // closes its file.
                    session->cancelled = true;
                    break;
                }
            }
        }
    }
}

bool RecordingTransfer::endSend(const std::shared_ptr<Session>& session)
{
    // Only the first call gives true, so a send's success or failure is told once.
    if (session->ended)
        return false;
    session->ended = true;
    // The sid is remembered so that errors from chunks still on their way are ignored in
    // handleBytestreamError.
    endedSends_.insert(session->sid);
    {
        std::lock_guard lock(mutex_);
        std::erase(sending_, session);
    }
    // A started send's file belongs to the sender thread, which closes it when it sees the send
    // cancelled.
    if (!session->started)
        session->releaseFile();  // the sender never had it
    std::lock_guard lock(sender_->mutex);
    // The sender thread drops a cancelled send on its next pass.
    session->cancelled = true;
    sender_->changed.notify_all();
    return true;
}

void RecordingTransfer::sendEnded(const std::shared_ptr<Session>& session, SendFailure failure)
{
    if (!endSend(session))
        return;
    deliver([id = session->id, user = session->peerUser, name = session->fileName, failure](TransferEvents& events) {
        events.sendFailed(id, user, name, failure);
    });
}

void RecordingTransfer::progressed(Session& session)
{
    const int percent = transferPercent(session.done, session.size);
    // An event goes out only when the whole percent changes, so a transfer gives at most about 101
    // progress events.
    if (percent == session.percent)
        return;
    session.percent = percent;
    deliver([id = session.id, percent](TransferEvents& events) { events.transferProgress(id, percent); });
}

void RecordingTransfer::handleBytestreamData(gloox::Bytestream* bs, const std::string& data)
{
    const auto session = findSession(bs->sid(), true);
    if (!session || session->failed)
        return;
    // This check keeps done at or below the size, so the subtraction cannot wrap: with size 100
    // and done 90, a 20-byte block fails.
    if (data.size() > session->size - session->done) {
        // More than was offered: the file is not what the offer said.
        session->failed = true;
        finishReceive(session, false);
        bs->close();
        return;
    }
    if (!writeAll(session->fd, data.data(), data.size())) {
        session->failed = true;
        finishReceive(session, false);
        bs->close();
        return;
    }
    session->done += data.size();
    // The stall watch measures the timeout from this moment.
    session->activeAt = clockNow();
    progressed(*session);
}

void RecordingTransfer::handleBytestreamError(gloox::Bytestream* bs, const gloox::IQ&)
{
    if (endedSends_.contains(bs->sid()))
        return;  // its end was told: the errors of the chunks still on their way say no more
    if (const auto session = findSession(bs->sid(), false)) {
        sendEnded(session, SendFailure::StreamFailed);
        return;
    }
    if (const auto session = findSession(bs->sid(), true)) {
        session->failed = true;
        finishReceive(session, false);
    }
    // Told for a failed receive and for a stream that matches no session.
    deliver([](TransferEvents& events) { events.streamFailed(); });
}

void RecordingTransfer::handleBytestreamClose(gloox::Bytestream* bs)
{
    if (const auto session = findSession(bs->sid(), true)) {
        // finishReceive treats the close as complete only when every offered byte arrived.
        finishReceive(session, true);
        return;
    }
    // The recipient closed a stream this program was still sending on.
    if (const auto session = findSession(bs->sid(), false); session && session->started)
        sendEnded(session, SendFailure::StreamFailed);
}

void RecordingTransfer::finishReceive(const std::shared_ptr<Session>& session, bool closed)
{
    // The receive is forgotten first, so the stall watch and any later callbacks for this stream
    // find nothing.
    forget(session);
    // Complete means closed, not failed, and exactly the offered number of bytes.
    const bool complete = closed && !session->failed && session->done == session->size;
    if (!complete || !settings_.archive) {
        ::close(std::exchange(session->fd, -1));
        ::unlink(session->file.c_str());
        // With no archive set, even a complete receive is deleted and told as WriteFailed.
        const ReceiveFailure failure = !complete ? ReceiveFailure::Incomplete : ReceiveFailure::WriteFailed;
        deliver([id = session->id, user = session->peerUser, name = session->fileName, failure](TransferEvents& events) {
            events.receiveFailed(id, user, name, failure);
        });
        return;
    }
    // Syncing, copying and comparing up to a gigabyte is not for the network thread.
    std::lock_guard lock(filer_->mutex);
    if (filer_->stopped) {
        ::unlink(session->file.c_str());  // ended by stop(), as a receive still open then
        return;
    }
    filer_->waiting.push_back(session);
    filer_->changed.notify_all();
}

void RecordingTransfer::fileLoop()
{
    Filer& filer = *filer_;
    for (;;) {
        std::shared_ptr<Session> session;
        {
            std::unique_lock lock(filer.mutex);
            // Cleared at every wait, so receiving() turns false once the queue is empty and the
            // last recording has been filed.
            filer.filing = false;
            filer.changed.wait(lock, [&] { return filer.stopped || !filer.waiting.empty(); });
            // After a stop, recordings already queued are still filed; the loop returns only when
            // the queue is empty.
            if (filer.waiting.empty())
                return;  // stopped, and every recording received whole before is filed
            session = std::move(filer.waiting.front());
            filer.waiting.pop_front();
            filer.filing = true;
        }
        // beforeFiling runs on this thread before each recording is filed.
        if (settings_.beforeFiling)
            settings_.beforeFiling();
        // Both the fsync and the close must succeed; the close is attempted even when the fsync
        // failed.
        bool written = ::fsync(session->fd) == 0;
        written = ::close(std::exchange(session->fd, -1)) == 0 && written;
        if (!written) {
            ::unlink(session->file.c_str());
            deliver([id = session->id, user = session->peerUser, name = session->fileName](TransferEvents& events) {
                events.receiveFailed(id, user, name, ReceiveFailure::WriteFailed);
            });
            continue;
        }
        // archiveReceivedFile deletes the temporary file in every case.
        const ArchiveOutcome outcome = archiveReceivedFile(session->file, session->size, *settings_.archive);
        if (!outcome.ok) {
            deliver([id = session->id, user = session->peerUser, name = session->fileName,
                     failure = outcome.failure](TransferEvents& events) { events.receiveFailed(id, user, name, failure); });
            continue;
        }
        deliver([id = session->id, recording = ReceivedRecording{session->peerUser, outcome.path, outcome.title}](
                    TransferEvents& events) { events.recordingReceived(id, recording); });
    }
}

void RecordingTransfer::handlePresence(const gloox::Presence& presence)
{
    if (presence.subtype() != gloox::Presence::Unavailable)
        return;
    const gloox::JID& gone = presence.from();
    // Only the resource that offered or sends: an unavailable presence of the bare address also
    // comes while the contact is online (when its subscription changes).
    if (gone.resource().empty())
        return;
    // The comparison uses the full JID, resource included.
    const auto sentBy = [&gone](const gloox::JID& peer) { return peer.full() == gone.full(); };
    std::vector<std::string> withdrawn;
    std::vector<std::shared_ptr<Session>> cut;
    std::vector<std::shared_ptr<Session>> unsent;
    {
        std::lock_guard lock(mutex_);
        for (auto it = offers_.begin(); it != offers_.end();) {
            if (sentBy(it->second->from)) {
                withdrawn.push_back(it->first);
                // Removed here, so a late answerOffer for this sid finds nothing.
                it = offers_.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& session : receivingList_)
            if (sentBy(gloox::JID(session->peerJid)))
                cut.push_back(session);
        for (const auto& session : sending_)
            if (session->peerJid == gone.full())
                unsent.push_back(session);
    }
    for (const std::string& sid : withdrawn)
        deliver([sid](TransferEvents& events) { events.offerWithdrawn(sid); });
    for (const auto& session : cut) {
        // Marked failed, so finishReceive reports the receive as Incomplete.
        session->failed = true;
        finishReceive(session, false);
    }
    // Offered or being sent to a recipient that has gone: nobody will take the rest (nor a close).
    for (const auto& session : unsent)
        sendEnded(session, SendFailure::PeerGone);
}

void RecordingTransfer::watchStalls()
{
    // mutex_ is held except while waiting and while posting.
    std::unique_lock lock(mutex_);
    while (!stopped_) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        std::vector<std::shared_ptr<Session>> stalled;
        for (const auto& session : receivingList_) {
            // A session whose end has already been posted is skipped, so it is posted once.
            if (session->expiring)
                continue;
            // With a 60 s timeout and data last seen at t, the deadline is t + 60 s; the earliest
            // deadline not yet reached sets the next wake.
            const Clock::time_point deadline = session->lastActive() + settings_.stallTimeout;
            if (deadline <= now) {
                session->expiring = true;
                stalled.push_back(session);
            } else {
                next = std::min(next, deadline);
            }
        }
        if (!stalled.empty()) {
            // Posting is done without mutex_ held; the loop then scans again.
            lock.unlock();
            for (const auto& session : stalled)
                connection_.post([this, session](gloox::Client&) { endIfStalled(session); });
            lock.lock();
            continue;
        }
        // With no receives the watch sleeps until notified by a new receive, a recheck or a stop.
        // Data arrivals do not notify; each deadline wake reads the newer activeAt.
        if (next == Clock::time_point::max())
            receivesChanged_.wait(lock);
        else
            receivesChanged_.wait_until(lock, next);
    }
}

void RecordingTransfer::endIfStalled(const std::shared_ptr<Session>& session)
{
    {
        std::lock_guard lock(mutex_);
        if (std::find(receivingList_.begin(), receivingList_.end(), session) == receivingList_.end())
            return;  // ended meanwhile
        // Cleared so that the watch may time this session again.
        session->expiring = false;
        if (session->lastActive() + settings_.stallTimeout > Clock::now()) {
            receivesChanged_.notify_all();  // data came meanwhile: watched again
            return;
        }
    }
    session->failed = true;
    finishReceive(session, false);  // first, so that the close below finds no receive left
    // The close can no longer find the receive, because finishReceive has already forgotten it.
    if (session->stream)
        session->stream->close();
}

}  // namespace mirvale
