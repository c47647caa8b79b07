#pragma once
// An account signed in with this program's recording transfer, recording what its window
// would hear; offers are answered at once.

#include "session_probe.h"
#include "xmpp_fixture.h"

#include "chat/recording_transfer.h"
#include "device/record_archive.h"
#include "synth.h"

#include "common/test_support.h"

#include <map>
#include <memory>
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

// What a program's window would hear; offers are answered at once.
struct TransferProbe : TransferEvents {
    RecordingTransfer* transfer = nullptr;
    bool accept = true;
    std::vector<TransferRow> rows;
    std::map<int, int> percent;
    std::vector<TransferOffer> offers;
    std::vector<std::pair<std::string, bool>> refused;
    std::vector<ReceivedRecording> received;
    std::vector<ReceiveFailure> failures;

    void transferAdded(const TransferRow& row) override { rows.push_back(row); }
    void transferProgress(int id, int p) override { percent[id] = p; }
    void offerReceived(const TransferOffer& offer) override
    {
        offers.push_back(offer);
        transfer->answerOffer(offer.sid, accept);
    }
    void offerRefused(const std::string& name, bool notAcceptable) override { refused.emplace_back(name, notAcceptable); }
    void streamFailed() override {}
    void streamNotConnected() override {}
    void recordingReceived(int, const ReceivedRecording& r) override { received.push_back(r); }
    void receiveFailed(int, const std::string&, const std::string&, ReceiveFailure f) override { failures.push_back(f); }
};

// One account with the transfer of this program.
struct Program {
    explicit Program(const std::string& user, const std::filesystem::path& home, std::uint64_t maxBytes = kDefaultMaxReceiveBytes)
        : probe(connection), archive(home / "Corvana")
    {
        archive.scan();
        probe.login(user, XmppServer::passwordOf(user), XmppServer::instance().settings());
        TransferSettings settings;
        settings.receiveDir = home / "incoming";
        settings.archive = &archive;
        settings.maxReceiveBytes = maxBytes;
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
        return true;
    }

    XMPPConnection connection;
    SessionProbe probe;
    RecordArchive archive;
    TransferProbe events;
    std::unique_ptr<RecordingTransfer> transfer;
};

inline bool emptyFolder(const std::filesystem::path& dir)
{
    std::error_code ec;
    return !std::filesystem::exists(dir, ec) || std::filesystem::is_empty(dir, ec);
}

}  // namespace mirvale::test
