#pragma once
// "Save Progress": runs one save (a song to a file, or several to a folder)
// on a worker thread, shows the encoder's progress, and lets the user stop it.
#include <QDialog>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/app/AppCore.h"
#include "desktop/app/EventBridge.h"

class QLabel;
class QProgressBar;

namespace parvane {

class CSaveSongProgressDlg : public QDialog {
public:
    CSaveSongProgressDlg(AppCore& core, QWidget* parent);
    ~CSaveSongProgressDlg() override;

    void SetEncoder(IAudioEncoder* encoder) { m_encoder = encoder; }
    void SetSingle(ISong* song, const QString& filePath);
    void SetGroup(std::vector<plat::ComPtr<ISong>> songs, const QString& folder);
    // Connects to the encoder and starts the worker; false when there is nothing to save.
    bool Start();
    // The save's answer: S_OK when its files are published, S_FALSE when a
    // stop ended it, a failure otherwise; RPC_E_CALL_FAILED while it has not
    // answered (the dialog gave up waiting for it).
    HRESULT SaveResult() const;
    // Whether the worker has returned.
    bool Finished() const;

    void OnProgress(UINT progress, const QString& path);
    // Asks whether to stop; Yes sends the stop and leaves the dialog open
    // until the save answers (ended rejected when the save was stopped,
    // accepted when its file was published first), or until the stop wait
    // runs out with no answer (rejected).
    void OnCancel();
    // Whether a stop has been sent.
    bool StopAsked() const { return m_stopAsked; }
    QProgressBar* Bar() const { return m_bar; }
    QLabel* PathLabel() const { return m_path; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override { OnCancel(); }

private:
    // Sends the stop on a thread of its own: a service that does not answer
    // must not hold the window.
    void AskStop();
    // Ends the dialog as the save's answer says.
    void EndWith(HRESULT hr);

    // What the worker and the dialog share; it outlives either.
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        HRESULT result = RPC_E_CALL_FAILED;  // until the save has answered
        QObject* receiver = nullptr;  // null once the dialog is gone
        std::shared_ptr<CancelFlag> returned = std::make_shared<CancelFlag>();  // set with finished
    };

    AppCore& m_core;
    plat::ComPtr<IAudioEncoder> m_encoder;
    std::vector<plat::ComPtr<ISong>> m_songs;
    bool m_single = true;
    QString m_destination;
    QString m_lastPath;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::thread m_worker;
    plat::ComPtr<EncoderEventSink> m_sink;
    Advice m_advice;
    bool m_started = false;
    bool m_stopAsked = false;
    bool m_ended = false;
    QProgressBar* m_bar;
    QLabel* m_path;
};

}  // namespace parvane
