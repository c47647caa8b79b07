#include "chat/recording_transfer.h"

#include "chat/contact.h"
#include "chat/xmpp_connection.h"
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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace mirvale {

namespace {

std::atomic<int> g_nextSessionId{0};

// Chunks of a send handed to the network thread and not yet written to the stream.
constexpr int kChunksInFlight = 32;

using Clock = std::chrono::steady_clock;

std::int64_t clockNow()
{
    return Clock::now().time_since_epoch().count();
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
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
    if (size == 0)
        return 0;
    return static_cast<int>(static_cast<double>(done) / static_cast<double>(size) * 100.0);
}

std::string sizeInKilobytes(std::uint64_t size)
{
    return std::to_string(size / 1024) + "k";
}

std::string offeredFileName(std::string_view name)
{
    const auto slash = name.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

ArchiveOutcome archiveReceivedFile(const fs::path& file, std::uint64_t size, RecordArchive& archive)
{
    struct Remove {
        const fs::path& file;
        ~Remove() { ::unlink(file.c_str()); }
    } remove{file};

    ArchiveOutcome outcome;
    std::error_code ec;
    RecordInfo info = RecordInfo::fromFile(file);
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
    outcome.title = titleOf(info.startTime);
    return outcome;
}

struct RecordingTransfer::Session {
    int id = g_nextSessionId++;
    std::string sid;
    std::string peerJid;
    std::string peerUser;
    std::string fileName;
    fs::path file;  // sending: the recording; receiving: the temporary file
    int fd = -1;
    std::uint64_t size = 0;
    bool receiving = false;
    // Network thread only.
    std::uint64_t done = 0;
    int percent = 0;
    bool failed = false;
    bool started = false;
    gloox::Bytestream* stream = nullptr;
    // Flow control between the send thread and the network thread.
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0;
    bool cancelled = false;
    // Receiving: when data last came (or the offer was accepted); read by the stall watch.
    std::atomic<std::int64_t> activeAt{clockNow()};
    bool expiring = false;  // under the transfer's mutex: its end for stalling is posted

    Clock::time_point lastActive() const { return Clock::time_point(Clock::duration(activeAt.load())); }

    ~Session()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A chunk handed to the network thread counts until its task is gone, whether it ran or the
// ending session dropped it, so the send thread never waits for a chunk nobody will take.
struct RecordingTransfer::ChunkInFlight {
    explicit ChunkInFlight(std::shared_ptr<Session> s) : session(std::move(s))
    {
        std::lock_guard lock(session->mutex);
        ++session->inFlight;
    }
    ~ChunkInFlight()
    {
        std::lock_guard lock(session->mutex);
        --session->inFlight;
        session->changed.notify_all();
    }
    ChunkInFlight(const ChunkInFlight&) = delete;
    ChunkInFlight& operator=(const ChunkInFlight&) = delete;

    std::shared_ptr<Session> session;
};

struct RecordingTransfer::PendingOffer {
    gloox::JID from;
    TransferOffer offer;
};

RecordingTransfer::RecordingTransfer(XMPPConnection& connection, TransferSettings settings, TransferEvents* events)
    : connection_(connection), settings_(std::move(settings)), events_(events)
{
    stallWatch_ = std::thread([this] { watchStalls(); });
}

RecordingTransfer::~RecordingTransfer()
{
    stop();
    // The network thread has ended (the connection disconnected after stop()), or never ran
    // the clean-up: whatever is left goes here.
    for (const auto& session : receivingList_)
        ::unlink(session->file.c_str());
    receivingList_.clear();
    sending_.clear();
    disposeStreams();
    ft_.reset();
}

void RecordingTransfer::disposeStreams()
{
    for (gloox::Bytestream* stream : streams_) {
        stream->removeBytestreamDataHandler();
        if (ft_)  // streams come from it, so it is there
            ft_->dispose(stream);
    }
    streams_.clear();
}

void RecordingTransfer::deliver(std::function<void(TransferEvents&)> event)
{
    QMetaObject::invokeMethod(
        this,
        [this, event = std::move(event)] {
            TransferEvents* events = nullptr;
            {
                std::lock_guard lock(mutex_);
                events = events_;
            }
            if (events)
                event(*events);
        },
        Qt::QueuedConnection);
}

void RecordingTransfer::start()
{
    connection_.post([this](gloox::Client& client) {
        if (!ft_) {
            ft_ = std::make_unique<gloox::SIProfileFT>(&client, this);
            client.registerPresenceHandler(this);
        }
    });
}

bool RecordingTransfer::send(const std::string& peerJid, const fs::path& file)
{
    auto session = std::make_shared<Session>();
    session->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (session->fd < 0 || ::fstat(session->fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    session->file = file;
    session->fileName = file.filename().string();
    session->size = static_cast<std::uint64_t>(st.st_size);
    session->peerJid = peerJid;
    session->peerUser = userNameOf(peerJid);
    connection_.post([this, session](gloox::Client&) {
        if (!ft_)
            return;
        // An empty recording gets no stream id: its row stays at 0%.
        session->sid = ft_->requestFT(gloox::JID(session->peerJid), session->fileName,
                                      static_cast<long>(session->size), "", "Sending", "", "",
                                      gloox::SIProfileFT::FTTypeIBB);
        {
            std::lock_guard lock(mutex_);
            sending_.push_back(session);
        }
        deliver([row = TransferRow{session->id, session->peerUser, session->fileName, session->size, false}](
                    TransferEvents& events) { events.transferAdded(row); });
    });
    return true;
}

void RecordingTransfer::answerOffer(const std::string& sid, bool accept)
{
    connection_.post([this, sid, accept](gloox::Client&) {
        std::unique_ptr<PendingOffer> pending;
        {
            std::lock_guard lock(mutex_);
            const auto it = offers_.find(sid);
            if (it == offers_.end())
                return;
            pending = std::move(it->second);
            offers_.erase(it);
        }
        if (!ft_)
            return;
        if (!accept) {
            ft_->declineFT(pending->from, sid, gloox::SIManager::RequestRejected);
            return;
        }
        auto session = std::make_shared<Session>();
        // Partial recordings go to a folder of the user alone, never through a link to one elsewhere.
        std::string name = (settings_.receiveDir / "incoming.XXXXXX").string();
        session->fd = !makeOwnFolder(settings_.receiveDir) ? ::mkostemp(name.data(), O_CLOEXEC) : -1;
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
            receivingList_.push_back(session);
        }
        receivesChanged_.notify_all();
        deliver([row = TransferRow{session->id, session->peerUser, session->fileName, session->size, true}](
                    TransferEvents& events) { events.transferAdded(row); });
        ft_->acceptFT(pending->from, sid, gloox::SIProfileFT::FTTypeIBB);
    });
}

bool RecordingTransfer::receiving() const
{
    std::lock_guard lock(mutex_);
    return !receivingList_.empty();
}

void RecordingTransfer::stop()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        stopped_ = true;
        events_ = nullptr;
        receivesChanged_.notify_all();
        threads.swap(sendThreads_);
        for (const auto& session : sending_) {
            std::lock_guard sessionLock(session->mutex);
            session->cancelled = true;
            session->changed.notify_all();
        }
    }
    for (std::thread& thread : threads)
        thread.join();
    if (stallWatch_.joinable())
        stallWatch_.join();
    connection_.post([this](gloox::Client& client) {
        if (ft_)
            client.removePresenceHandler(this);
        std::vector<std::shared_ptr<Session>> sessions;
        {
            std::lock_guard lock(mutex_);
            sessions = sending_;
            sessions.insert(sessions.end(), receivingList_.begin(), receivingList_.end());
            for (const auto& session : receivingList_)
                ::unlink(session->file.c_str());  // a partial recording is not kept
            receivingList_.clear();
            sending_.clear();
            offers_.clear();
        }
        for (const auto& session : sessions)
            session->stream = nullptr;
        disposeStreams();
        ft_.reset();
    });
}

std::shared_ptr<RecordingTransfer::Session> RecordingTransfer::findSession(const std::string& sid, bool receiving)
{
    std::lock_guard lock(mutex_);
    for (const auto& session : receiving ? receivingList_ : sending_)
        if (!sid.empty() && session->sid == sid)
            return session;
    return nullptr;
}

void RecordingTransfer::forget(const std::shared_ptr<Session>& session)
{
    std::lock_guard lock(mutex_);
    std::erase(receivingList_, session);
}

void RecordingTransfer::handleFTRequest(const gloox::JID& from, const gloox::JID&, const std::string& sid,
                                        const std::string& name, long size, const std::string&, const std::string&,
                                        const std::string&, const std::string&, int)
{
    TransferOffer offer{sid, from.username(), offeredFileName(name), size > 0 ? std::uint64_t(size) : 0};
    if (size <= 0 || offer.size > settings_.maxReceiveBytes) {
        ft_->declineFT(from, sid, gloox::SIManager::RequestRejected);
        deliver([offer, failure = size <= 0 ? ReceiveFailure::Empty : ReceiveFailure::TooLarge](TransferEvents& events) {
            events.receiveFailed(-1, offer.peerUser, offer.fileName, failure);
        });
        return;
    }
    {
        std::lock_guard lock(mutex_);
        offers_[sid] = std::make_unique<PendingOffer>(PendingOffer{from, offer});
    }
    deliver([offer](TransferEvents& events) { events.offerReceived(offer); });
}

void RecordingTransfer::handleFTRequestError(const gloox::IQ& iq, const std::string& sid)
{
    const auto session = findSession(sid, false);
    if (!session)
        return;
    const bool notAcceptable = iq.error() && iq.error()->error() == gloox::StanzaErrorNotAcceptable;
    deliver([name = session->fileName, notAcceptable](TransferEvents& events) {
        events.offerRefused(name, notAcceptable);
    });
}

void RecordingTransfer::handleFTBytestream(gloox::Bytestream* bs)
{
    streams_.push_back(bs);
    bs->registerBytestreamDataHandler(this);
    auto session = findSession(bs->sid(), true);
    if (!session)
        session = findSession(bs->sid(), false);
    if (session) {
        session->stream = bs;
        session->activeAt = clockNow();
    }
    if (!bs->connect())
        deliver([](TransferEvents& events) { events.streamNotConnected(); });
}

void RecordingTransfer::handleBytestreamOpen(gloox::Bytestream* bs)
{
    const auto session = findSession(bs->sid(), false);
    if (!session || session->started)
        return;
    session->started = true;
    session->stream = bs;
    std::lock_guard lock(mutex_);
    if (!stopped_)
        sendThreads_.emplace_back([this, session] { sendLoop(session); });
}

void RecordingTransfer::sendLoop(std::shared_ptr<Session> session)
{
    std::vector<char> block(kTransferChunkBytes);
    std::uint64_t offset = 0;
    const auto waitFor = [&](auto ready) {
        std::unique_lock lock(session->mutex);
        session->changed.wait(lock, [&] { return session->cancelled || ready(); });
        return !session->cancelled;
    };
    while (offset < session->size) {
        if (!waitFor([&] { return session->inFlight < kChunksInFlight; }))
            return;
        const ssize_t got = ::pread(session->fd, block.data(), block.size(), static_cast<off_t>(offset));
        if (got <= 0)
            break;
        offset += static_cast<std::uint64_t>(got);
        const auto chunkInFlight = std::make_shared<ChunkInFlight>(session);
        const bool queued = connection_.post(
            [this, session, chunkInFlight, chunk = std::string(block.data(), static_cast<std::size_t>(got))](gloox::Client&) {
                if (!session->failed && session->stream && session->stream->send(chunk)) {
                    session->done += chunk.size();
                    progressed(*session);
                } else {
                    session->failed = true;
                }
            });
        if (!queued)
            return;  // the session is over: nothing will take this chunk
    }
    if (!waitFor([&] { return session->inFlight == 0; }))
        return;
    connection_.post([session](gloox::Client&) {
        if (session->stream)
            session->stream->close();
    });
}

void RecordingTransfer::progressed(Session& session)
{
    const int percent = transferPercent(session.done, session.size);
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
    session->activeAt = clockNow();
    progressed(*session);
}

void RecordingTransfer::handleBytestreamError(gloox::Bytestream* bs, const gloox::IQ&)
{
    if (const auto session = findSession(bs->sid(), true)) {
        session->failed = true;
        finishReceive(session, false);
    }
    deliver([](TransferEvents& events) { events.streamFailed(); });
}

void RecordingTransfer::handleBytestreamClose(gloox::Bytestream* bs)
{
    if (const auto session = findSession(bs->sid(), true))
        finishReceive(session, true);
}

void RecordingTransfer::finishReceive(const std::shared_ptr<Session>& session, bool closed)
{
    forget(session);
    const bool complete = closed && !session->failed && session->done == session->size;
    bool written = session->fd >= 0 && ::fsync(session->fd) == 0;
    written = session->fd >= 0 && ::close(session->fd) == 0 && written;
    session->fd = -1;
    if (!complete || !written || !settings_.archive) {
        ::unlink(session->file.c_str());
        const ReceiveFailure failure = !complete ? ReceiveFailure::Incomplete : ReceiveFailure::WriteFailed;
        deliver([id = session->id, user = session->peerUser, name = session->fileName, failure](TransferEvents& events) {
            events.receiveFailed(id, user, name, failure);
        });
        return;
    }
    const ArchiveOutcome outcome = archiveReceivedFile(session->file, session->size, *settings_.archive);
    if (!outcome.ok) {
        deliver([id = session->id, user = session->peerUser, name = session->fileName,
                 failure = outcome.failure](TransferEvents& events) { events.receiveFailed(id, user, name, failure); });
        return;
    }
    deliver([id = session->id, recording = ReceivedRecording{session->peerUser, outcome.path, outcome.title}](
                TransferEvents& events) { events.recordingReceived(id, recording); });
}

}  // namespace mirvale

namespace mirvale {

void RecordingTransfer::handlePresence(const gloox::Presence& presence)
{
    if (presence.subtype() != gloox::Presence::Unavailable)
        return;
    const gloox::JID& gone = presence.from();
    const auto sentBy = [&gone](const gloox::JID& peer) {
        return gone.resource().empty() ? peer.bare() == gone.bare() : peer.full() == gone.full();
    };
    std::vector<std::string> withdrawn;
    std::vector<std::shared_ptr<Session>> cut;
    {
        std::lock_guard lock(mutex_);
        for (auto it = offers_.begin(); it != offers_.end();) {
            if (sentBy(it->second->from)) {
                withdrawn.push_back(it->first);
                it = offers_.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& session : receivingList_)
            if (sentBy(gloox::JID(session->peerJid)))
                cut.push_back(session);
    }
    for (const std::string& sid : withdrawn)
        deliver([sid](TransferEvents& events) { events.offerWithdrawn(sid); });
    for (const auto& session : cut) {
        session->failed = true;
        finishReceive(session, false);
    }
}

void RecordingTransfer::watchStalls()
{
    std::unique_lock lock(mutex_);
    while (!stopped_) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        std::vector<std::shared_ptr<Session>> stalled;
        for (const auto& session : receivingList_) {
            if (session->expiring)
                continue;
            const Clock::time_point deadline = session->lastActive() + settings_.stallTimeout;
            if (deadline <= now) {
                session->expiring = true;
                stalled.push_back(session);
            } else {
                next = std::min(next, deadline);
            }
        }
        if (!stalled.empty()) {
            lock.unlock();
            for (const auto& session : stalled)
                connection_.post([this, session](gloox::Client&) { endIfStalled(session); });
            lock.lock();
            continue;
        }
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
        session->expiring = false;
        if (session->lastActive() + settings_.stallTimeout > Clock::now()) {
            receivesChanged_.notify_all();  // data came meanwhile: watched again
            return;
        }
    }
    session->failed = true;
    finishReceive(session, false);  // first, so that the close below finds no receive left
    if (session->stream)
        session->stream->close();
}

}  // namespace mirvale
