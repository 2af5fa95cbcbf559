/*
 * Guards a single running instance with a lock file and a local socket, and runs the start-up: the
 * device check with a one-time registration, reaching the service on a background thread with
 * retries and cancel, the instance lock and the guide hook. StartUp returns an exit code, or -1
 * when the main window may open.
 */
#include "desktop/app/Startup.h"

#include <QDir>
#include <QLocalSocket>

#include "desktop/app/BackgroundCall.h"
#include "desktop/app/Strings.h"
#include "service/foundation/KTimecode.h"

namespace parvane {

// The first variable naming an existing folder wins, else the temp folder.
QString RuntimeFolder() {
    for (const char* name : {"TONQUIL_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) {
        QString value = qEnvironmentVariable(name);
        if (!value.isEmpty() && QDir(value).exists()) return value;
    }
    return QDir::tempPath();
}

SingleInstance::SingleInstance(QString folder) : m_folder(std::move(folder)) {}

SingleInstance::~SingleInstance() { Release(); }

void SingleInstance::Release() {
    if (m_server) m_server->close();
    m_server.reset();
    if (m_lock) m_lock->unlock();
    m_lock.reset();
}

bool SingleInstance::Acquire() {
    QString socket = m_folder + QStringLiteral("/ParvaneInstance.sock");
    m_lock = std::make_unique<QLockFile>(m_folder + QStringLiteral("/ParvaneInstance.lock"));
    m_lock->setStaleLockTime(0);
    // tryLock(0) does not wait; a losing start sends "show" to the holder's socket and returns
    // false even if that send fails.
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        QLocalSocket peer;
        peer.connectToServer(socket);
        if (peer.waitForConnected(1000)) {
            peer.write("show\n");
            peer.waitForBytesWritten(1000);
            peer.disconnectFromServer();
        }
        return false;
    }
    // Clears a socket name left by an earlier run; this is done only while holding the lock.
    QLocalServer::removeServer(socket);
    m_server = std::make_unique<QLocalServer>();
    if (m_server->listen(socket)) {
        QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this] {
            while (QLocalSocket* peer = m_server->nextPendingConnection()) {
                QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                    // The peer is deleted after its first read, whether or not it asked to show.
                    if (peer->readAll().startsWith("show") && onShowRequest) onShowRequest();
                    peer->deleteLater();
                });
                QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            }
        });
    }
    return true;
}

HRESULT ConnectToService(AppCore& core) {
    Seams& s = core.seams();
    // Starting the service can block for seconds; Cancel leaves it to finish
    // unseen (a straggler) and stops the lookups that would follow it.
    auto cancel = std::make_shared<CancelFlag>();
    // Shared pointers that the worker copies, so a worker left running after Cancel still owns
    // them.
    auto found = std::make_shared<plat::ComPtr<IAudioController>>();
    HRESULT result = CallInBackground(
        nullptr, QStringLiteral("Starting Tonquil..."),
        [&s, cancel, found]() -> HRESULT {
            HRESULT hr = s.link->StartServiceAndConnect(found->ReleaseAndGetAddressOf());
            // Lookups run only without a controller: with 10 tries that is at most 10 lookups and
            // 9 pauses, as the last pause is skipped.
            for (int attempt = 0; (hr != S_OK || !*found) && attempt < s.connectTries && !cancel->IsSet(); ++attempt) {
                hr = s.link->FindObjectInRot(found->ReleaseAndGetAddressOf());
                if (hr == S_OK && *found) break;
                if (attempt + 1 < s.connectTries && !s.sleeper->Sleep(s.connectPauseMs, *cancel)) break;
            }
            // A success code without a controller becomes E_FAIL.
            return hr == S_OK && *found ? S_OK : (FAILED(hr) ? hr : E_FAIL);
        },
        cancel);
    if (cancel->IsSet()) return E_ABORT;
    if (result == S_OK) core.controller = *found;
    return result;
}

int StartUp(AppCore& core, SingleInstance& instance) {
    Seams& s = core.seams();
    KTimecode::SetRateMode(KTimecode::kHundredthsMode);
    if (s.sound && s.sound->CountPlaybackDevices() < 2) {
        // The first start after an install: the output "Tonquil Audio Device"
        // comes with the registration that the install itself cannot make for
        // each user. It runs once, behind the start's busy window.
        const HRESULT registered =
            CallInBackground(nullptr, QStringLiteral("Starting Tonquil..."), [&s] { return s.link->RegisterForThisUser(); });
        // The device count is checked again after registering; still under two ends start-up.
        if (registered != S_OK || s.sound->CountPlaybackDevices() < 2) {
            s.prompter->Show(nullptr, Str(1099), Icon::Error, Buttons::Ok);
            return kExitStartFailed;
        }
    }
    HRESULT hr = ConnectToService(core);
    if (hr == E_ABORT) return kExitStartFailed;
    if (FAILED(hr)) {
        s.prompter->Show(nullptr, Str(112), Icon::Error, Buttons::Ok);
        return kExitStartFailed;
    }
    // A second instance leaves with kExitNormal after asking the first to show.
    if (!instance.Acquire()) return kExitNormal;
    plat::ComPtr<ISettings> settings;
    if (FAILED(core.controller.As(&settings))) return kExitStartFailed;
    LONG guide = 0;
    if (FAILED(settings->GetOpenGuide(&guide))) return kExitStartFailed;
    // The guide hook runs only while GetOpenGuide gives nonzero.
    if (guide && s.hooks.quickStart && !s.hooks.quickStart(nullptr, settings.Get())) return kExitStartFailed;
    return -1;
}

}  // namespace parvane
