/*
 * Backs the program's seam interfaces with real implementations: message boxes and file dialogs
 * through Qt widgets, URL opening through the desktop, device counting through the sound backend,
 * the default output through the pactl tool, and the session bus for finding, starting and
 * registering the service. No method keeps state between calls; the URL opener only holds the
 * prompter it reports through. Failures come back as empty strings, false, zero counts or
 * HRESULTs.
 */
#include "desktop/app/DefaultSeams.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "desktop/app/Strings.h"
#include "ipc/client/ClientConnection.h"
#include "ipc/client/RunningObjects.h"
#include "ipc/common/BusName.h"
#include "platform/core/Text.h"
#include "platform/fs/File.h"
#include "platform/service/Process.h"
#include "platform/service/UserUnits.h"
#include "platform/sound/SoundSystem.h"

namespace parvane {

// The box is modal and blocks until answered. Only YesNoCancel and YesNo offer a choice; any other
// button set shows the box and reports Ok whatever was pressed.
Answer QtPrompter::Show(QWidget* parent, const QString& text, Icon icon, Buttons buttons) {
    QMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("Tonquil"));
    box.setText(text);
    switch (icon) {
    case Icon::Error: box.setIcon(QMessageBox::Critical); break;
    case Icon::Information: box.setIcon(QMessageBox::Information); break;
    case Icon::Question: box.setIcon(QMessageBox::Question); break;
    case Icon::Warning: box.setIcon(QMessageBox::Warning); break;
    case Icon::None: break;
    }
    if (buttons == Buttons::YesNoCancel) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        // Escape counts as Cancel, so the answer is always one of the three.
        box.setEscapeButton(QMessageBox::Cancel);
        const int chosen = box.exec();
        return chosen == QMessageBox::Yes ? Answer::Yes : chosen == QMessageBox::No ? Answer::No : Answer::Cancel;
    }
    if (buttons == Buttons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Here Escape counts as No, so the answer is never anything but Yes or No.
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
    }
    box.exec();
    return Answer::Ok;
}

QString QtFileDialogs::SaveFile(QWidget* parent, const QString& defaultSuffix, const QString& filter,
                                const QString& start) {
    QFileDialog dialog(parent, QString(), start, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // QFileDialog adds the suffix only when the typed name has none.
    dialog.setDefaultSuffix(defaultSuffix);
    // A cancelled dialog and an accepted one with nothing chosen both give an empty string, so an
    // empty result means no file.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().first();
}

QString QtFileDialogs::Folder(QWidget* parent, const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, title, start);
}

void DesktopUrlOpener::Open(const QUrl& url) {
    // Nothing more happens when the desktop opened it; otherwise a local file is named by its path
    // rather than its file address, so the user can find it by hand.
    if (QDesktopServices::openUrl(url)) return;
    const QString where = url.isLocalFile() ? url.toLocalFile() : url.toString();
    qWarning("Parvane: %s could not be opened", qPrintable(where));
    // The prompter is optional; without one the failure only reaches the log. The box is shown
    // with no parent window.
    if (m_prompter)
        m_prompter->Show(nullptr,
                         QString::fromUtf8(url.isLocalFile() ? kFileNotOpened : kPageNotOpened).arg(where),
                         Icon::Warning, Buttons::Ok);
}

namespace {

struct Names {
    std::vector<std::pair<bool, std::u16string>> entries;  // (has an identity, description)
};

// Enumeration callback: records every device, noting whether it came with a GUID, and stores a
// null description as empty. Returning TRUE lets the enumeration run to its end.
BOOL CollectDevice(const GUID* guid, const OLECHAR* description, const OLECHAR*, void* context) {
    auto* names = static_cast<Names*>(context);
    names->entries.emplace_back(guid != nullptr, description ? std::u16string(description) : std::u16string());
    return TRUE;
}

}  // namespace

int PlatformSoundDevices::CountPlaybackDevices() {
    auto system = plat::GetSoundSystem();
    if (!system) return 0;
    Names names;
    // A missing backend and a failed enumeration both count as zero, so zero does not tell them
    // apart from having no devices.
    if (FAILED(system->EnumeratePlayback(&CollectDevice, &names))) return 0;
    int count = 0;
    // Entries without a GUID are left out of the count.
    for (const auto& entry : names.entries)
        if (entry.first) ++count;
    return count;
}

bool PlatformSoundDevices::MakeDefaultPlayback(const QString& namePart) {
    // The sound server's own tool sets its default output; every match in turn,
    // so the last one wins.
    QProcess list;
    // The tool prints a block per sink, in which the Name: line comes before the Description:
    // line.
    list.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sinks")});
    // A tool that cannot start or does not finish within five seconds gives false.
    if (!list.waitForFinished(5000)) return false;
    QString sink;
    QStringList matches;
    for (const QString& line : QString::fromUtf8(list.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        QString t = line.trimmed();
        if (t.startsWith(QStringLiteral("Name:"))) sink = t.mid(5).trimmed();
        // Uses the latest Name: seen, so a Description containing namePart (case-sensitive) picks
        // the sink of its own block. Example: sinks a and b both described with namePart give
        // matches a, b; b ends up the default.
        if (t.startsWith(QStringLiteral("Description:")) && t.contains(namePart)) matches << sink;
    }
    bool any = false;
    for (const QString& name : matches)
        any |= QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), name}) == 0;
    return any;
}

HRESULT BusServiceLink::StartServiceAndConnect(IAudioController** controller) {
    // A service that already runs is not started again: the lookups that
    // follow find it at once.
    pid_t owner = 0;
    // A process already owning the service's name means it runs; E_FAIL tells the caller it was
    // not started here.
    if (ipc::ServiceProcessId(&owner) == S_OK) return E_FAIL;
    HRESULT hr = ipc::StartServiceAndConnect(u"QXService", IID_IAudioController, reinterpret_cast<void**>(controller));
    // Success codes other than S_OK, such as S_FALSE, become E_FAIL, so only S_OK means a
    // controller was returned.
    return hr == S_OK ? S_OK : (FAILED(hr) ? hr : E_FAIL);
}

HRESULT BusServiceLink::FindObjectInRot(IAudioController** controller) {
    HRESULT hr = ipc::FindObjectInRot(IID_IAudioController, reinterpret_cast<void**>(controller));
    return hr == S_OK ? S_OK : (FAILED(hr) ? hr : E_FAIL);
}

HRESULT BusServiceLink::RegisterForThisUser() {
    // Only an installed program registers, with the daemon installed beside
    // it (a build tree's program never does), and only for a user who has no
    // registration of the service yet.
    const std::string daemon = plat::ToUtf8(plat::GetModuleDir()) + "QXService";
    const std::string unitDir = plat::svc::UserUnitDir();
    // S_FALSE means nothing was done: no executable daemon beside the program, or no unit folder
    // for the user.
    if (::access(daemon.c_str(), X_OK) != 0 || unitDir.empty()) return S_FALSE;
    // A unit file or a bus activation file from an earlier registration is enough to skip it.
    if (plat::PathExists(plat::ToUtf16(unitDir + "/QXService.service")) ||
        plat::PathExists(plat::ToUtf16(plat::svc::DBusServiceDir() + "/QXService.AudioController.service")))
        return S_FALSE;
    int code = -1;
    // The daemon registers itself while this waits up to kRegisterTimeoutMs. A failure to run it
    // is returned as it is; a nonzero exit status is logged and becomes E_FAIL.
    const HRESULT hr = plat::svc::RunProcess({daemon, "-RegServer"}, kRegisterTimeoutMs, &code);
    if (FAILED(hr)) return hr;
    if (code != 0) {
        std::fprintf(stderr, "Parvane: %s -RegServer failed with exit status %d\n", daemon.c_str(), code);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT BusServiceLink::ServiceOwner(std::string* owner) {
    // The bus itself answers who owns the service's name, however busy the
    // service is.
    std::shared_ptr<ipc::ClientConnection> bus;
    HRESULT hr = ipc::ClientConnection::Shared(&bus);
    if (FAILED(hr)) return hr;
    // The question goes through the shared client connection.
    return ipc::BusName::LookUp(bus->Bus(), ipc::kServiceName, owner);
}

}  // namespace parvane
