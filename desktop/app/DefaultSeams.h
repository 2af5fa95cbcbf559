#pragma once
// The real seams: Qt's message boxes and file dialogs, the desktop's URL
// opener, the sound backend of platform/sound, the session bus.
#include "desktop/app/Seams.h"

namespace parvane {

class QtPrompter final : public Prompter {
public:
    Answer Show(QWidget* parent, const QString& text, Icon icon, Buttons buttons) override;
};

class QtFileDialogs final : public FileDialogs {
public:
    QString SaveFile(QWidget* parent, const QString& defaultSuffix, const QString& filter, const QString& start) override;
    QString Folder(QWidget* parent, const QString& title, const QString& start) override;
};

// Opens pages and files with the desktop's programs; where none opens them
// (no browser or launcher installed) the user is told through prompter, with
// the address or the file's place, so that it can be opened by hand.
class DesktopUrlOpener final : public UrlOpener {
public:
    explicit DesktopUrlOpener(Prompter* prompter) : m_prompter(prompter) {}
    void Open(const QUrl& url) override;

private:
    Prompter* m_prompter;
};

// The sound backend of the process (TONQUIL_SOUND chooses it).
class PlatformSoundDevices final : public SoundDevices {
public:
    int CountPlaybackDevices() override;
    bool MakeDefaultPlayback(const QString& namePart) override;
};

// The service on the session bus: started by the user's service manager, bus
// activation or as a program, whichever answers.
class BusServiceLink final : public ServiceLink {
public:
    // How long the registration of a first start may take (the driver's
    // installer runs in it).
    static constexpr DWORD kRegisterTimeoutMs = 120000;
    HRESULT StartServiceAndConnect(IAudioController** controller) override;
    HRESULT FindObjectInRot(IAudioController** controller) override;
    HRESULT ServiceOwner(std::string* owner) override;
    HRESULT RegisterForThisUser() override;
};

class WaitingSleeper final : public Sleeper {
public:
    bool Sleep(int milliseconds, CancelFlag& cancel) override { return cancel.WaitFor(milliseconds); }
};

}  // namespace parvane
