#include "desktop/app/CSaveSongProgressDlg.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>


#include "desktop/app/Stragglers.h"
#include "desktop/app/Strings.h"
#include "platform/com/Bstr.h"
#include "platform/com/Variant.h"

namespace parvane {

CSaveSongProgressDlg::CSaveSongProgressDlg(AppCore& core, QWidget* parent) : QDialog(parent), m_core(core) {
    setWindowTitle(QStringLiteral("Save Progress"));
    auto* layout = new QVBoxLayout(this);
    m_path = new QLabel(this);
    m_path->setObjectName(QStringLiteral("1111"));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("1072"));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setAutoDefault(false);
    cancel->setDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    layout->addWidget(m_path);
    layout->addWidget(m_bar);
    layout->addWidget(cancel, 0, Qt::AlignRight);
    m_shared->receiver = this;
}

CSaveSongProgressDlg::~CSaveSongProgressDlg() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->receiver = nullptr;
    }
    if (m_sink) m_sink->Close();
    m_advice.Reset();
    if (m_worker.joinable()) {
        // The window goes (the program ends) while the save runs: it is
        // asked to stop, and its thread is left to end on its own.
        if (!Finished() && !m_core.forced) AskStop();
        if (Finished())
            m_worker.join();
        else
            stragglers::Keep(std::move(m_worker), m_shared->returned);
    }
}

void CSaveSongProgressDlg::SetSingle(ISong* song, const QString& filePath) {
    m_songs.assign(1, plat::ComPtr<ISong>(song));
    m_destination = filePath;
    m_single = true;
}

void CSaveSongProgressDlg::SetGroup(std::vector<plat::ComPtr<ISong>> songs, const QString& folder) {
    m_songs = std::move(songs);
    m_destination = folder;
    m_single = false;
}

HRESULT CSaveSongProgressDlg::SaveResult() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->result;
}

bool CSaveSongProgressDlg::Finished() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->finished;
}

void CSaveSongProgressDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_started) Start();
}

bool CSaveSongProgressDlg::Start() {
    if (m_started) return true;
    m_started = true;
    if (!m_encoder || m_songs.empty()) return false;
    m_sink = EncoderEventSink::CreateInstance(this, [this](UINT p, const QString& path) { OnProgress(p, path); });
    m_advice.Connect(m_encoder.Get(), DIID__IAudioEncoderEvents, m_sink.Get());
    auto shared = m_shared;
    auto encoder = m_encoder;
    auto songs = m_songs;
    bool single = m_single;
    std::u16string destination = m_destination.toStdU16String();
    m_worker = std::thread([shared, encoder, songs, single, destination] {
        plat::Bstr path(destination);
        HRESULT hr;
        if (single) {
            hr = encoder->Save(songs.front().Get(), path);
        } else {
            std::vector<IUnknown*> objects;
            for (const auto& s : songs) objects.push_back(s.Get());
            VARIANT array;
            VariantInit(&array);
            hr = plat::MakeUnknownArray(objects, &array);
            if (SUCCEEDED(hr)) hr = encoder->SaveGroup(array, path);
            VariantClear(&array);
        }
        std::lock_guard lock(shared->mutex);
        shared->finished = true;
        shared->result = hr;
        shared->done.notify_all();
        shared->returned->Set();
        // A dialog that is gone gets nothing.
        if (QObject* receiver = shared->receiver)
            QMetaObject::invokeMethod(
                receiver,
                [receiver, hr] { static_cast<CSaveSongProgressDlg*>(receiver)->EndWith(hr); },
                Qt::QueuedConnection);
    });
    return true;
}

void CSaveSongProgressDlg::OnProgress(UINT progress, const QString& path) {
    if (path != m_lastPath) {
        m_lastPath = path;
        m_path->setText(path);
    }
    m_bar->setValue(int(std::min<UINT>(progress, 100)));
}

void CSaveSongProgressDlg::EndWith(HRESULT hr) {
    // Once: a dialog that gave up waiting has ended already.
    if (m_ended) return;
    m_ended = true;
    // A stopped save published nothing; any other answer (a file published
    // before the stop reached it, a failure to report) is the save's.
    done(hr == S_FALSE ? QDialog::Rejected : QDialog::Accepted);
}

void CSaveSongProgressDlg::AskStop() {
    if (m_stopAsked || !m_encoder) return;
    m_stopAsked = true;
    auto returned = std::make_shared<CancelFlag>();
    std::thread stopper([encoder = m_encoder, returned] {
        const HRESULT hr = encoder->StopSave();
        if (FAILED(hr)) qWarning("StopSave failed (0x%08x)", unsigned(hr));
        returned->Set();
    });
    stragglers::Keep(std::move(stopper), returned);
}

void CSaveSongProgressDlg::OnCancel() {
    if (Finished()) {
        EndWith(SaveResult());
        return;
    }
    // Stopping already: the save's answer, or the end of the wait, ends it.
    if (m_stopAsked) return;
    if (m_core.prompter().Show(this, Str(222), Icon::Question, Buttons::YesNo) == Answer::No) return;
    // The save may have ended while the question was open: its file stays.
    if (Finished()) {
        EndWith(SaveResult());
        return;
    }
    // Nothing is removed here: only the save knows whether it published its
    // file, and says so in its answer, which ends the dialog.
    AskStop();
    // A service that does not answer is given a bounded time.
    QTimer::singleShot(m_core.seams().saveStopWaitMs, this, [this] {
        if (m_ended || Finished()) return;
        m_ended = true;
        done(QDialog::Rejected);
    });
}

void CSaveSongProgressDlg::keyPressEvent(QKeyEvent* event) {
    // Enter must not end the dialog while the save runs.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace parvane
