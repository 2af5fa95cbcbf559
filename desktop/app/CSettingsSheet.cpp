/*
 * Loads the audio service's settings into a KSettingsModel, lets the user edit them on a four-tab
 * sheet, and writes them back. RunSettingsSheet queries the controller for its settings and device
 * interfaces, fills the model with LoadSettingsModel, runs the sheet, and on OK hands the edited
 * model to ApplySettingsModel. The sheet keeps the model current as fields change, warns about
 * disk space once a cache size or folder has settled, and checks the cache folder before it
 * accepts. Load and apply stop at the first failing call and report that call's name through
 * failedCall.
 */
#include "desktop/app/CSettingsSheet.h"

#include <algorithm>
#include <limits>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "desktop/app/AppCore.h"
#include "desktop/app/CUpdateDlg.h"
#include "desktop/app/ExtrasText.h"
#include "desktop/app/KExtrasContext.h"
#include "desktop/app/KUpdateChecker.h"
#include "desktop/controls/KTimecodeCtrl.h"
#include "log/DirUtils.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "platform/core/LastError.h"
#include "platform/core/SystemMessage.h"
#include "platform/core/Text.h"
#include "platform/fs/File.h"
#include "service/controller/KCacheFolder.h"

namespace parvane {

namespace {

// Converts between the service's BSTR strings and Qt strings through UTF-16, so no text is
// re-encoded.
QString FromBstr(const plat::Bstr& b) { return QString::fromStdU16String(b.Str()); }
plat::Bstr ToBstr(const QString& s) { return plat::Bstr(s.toStdU16String()); }

// Any result but S_OK is a failure; S_FALSE and the like become E_FAIL.
HRESULT Checked(HRESULT hr) { return hr == S_OK ? S_OK : FAILED(hr) ? hr : E_FAIL; }

// Walks a device list until it ends, bounded in length.
HRESULT ReadDevices(IAudioManager* list, QStringList* names) {
    // The same Bstr is reused for each name; Out() is what lets each call write into it.
    plat::Bstr name;
    HRESULT hr = list->GetFirstDevice(name.Out());
    // A failing first call is an error; a success other than S_OK means the list is empty, not
    // broken.
    if (FAILED(hr)) return hr;
    if (hr != S_OK) return S_OK;  // an empty list
    names->append(FromBstr(name));
    // Any answer but S_OK from GetNextDevice ends the list quietly, and the list never grows past
    // kMaxDevices names.
    while (names->size() < KSettingsModel::kMaxDevices && list->GetNextDevice(name.Out()) == S_OK)
        names->append(FromBstr(name));
    return S_OK;
}

}  // namespace

// A freeSpace function set on the context takes the place of the disk query.
bool KExtrasContext::FreeSpace(const QString& folder, qint64* bytes) const {
    if (freeSpace) return freeSpace(folder, bytes);
    // What this user may write, not the blocks kept back for the system.
    uint64_t available = 0;
    if (!plat::GetDiskFreeSpace(folder.toStdU16String(), &available, nullptr)) return false;
    *bytes = qint64(std::min<uint64_t>(available, uint64_t(std::numeric_limits<qint64>::max())));
    return true;
}

double KSettingsModel::RequiredMb() const {
    // Whole seconds are weighted by kBytesPerSecond and the remaining hundredths by 1920 each. For
    // example, 2500 ms gives 2 * kBytesPerSecond + 50 * 1920 bytes.
    const double bytes = double(cacheSizeMs / 1000) * kBytesPerSecond + double((cacheSizeMs % 1000) / 10) * 1920;
    // The per-buffer figure is multiplied by buffers - 1, so 0 or 1 buffers require 0 MB.
    return bytes / 1048576.0 * (buffers > 0 ? double(buffers - 1) : 0.0);
}

QString KSettingsModel::PlaybackToStore() const {
    // An index inside the list stores that device's name. Otherwise (-1 when nothing matched or
    // nothing is chosen) the name read at load is stored again unchanged.
    return playbackIndex >= 0 && playbackIndex < playbackDevices.size() ? playbackDevices[playbackIndex] : audioDevice;
}

QString KSettingsModel::CaptureToStore() const {
    return captureIndex >= 0 && captureIndex < captureDevices.size() ? captureDevices[captureIndex] : captureDevice;
}

// Returns the index of the stored device in list, or -1 when the stored name is empty or nothing
// matches. An exact match wins first.
int SelectDevice(const QStringList& list, const QString& stored) {
    if (stored.isEmpty()) return -1;
    const int exact = list.indexOf(stored);
    if (exact >= 0) return exact;
    const int n = int(list.size());
    // The prefix scan starts at index 1 and wraps round to 0 last. With {"A Speakers", "A
    // Headset"} and stored "a", it picks 1. An empty list returns -1.
    for (int k = 0; k < n; ++k) {
        const int i = (k + 1) % n;
        if (list[i].startsWith(stored, Qt::CaseInsensitive)) return i;
    }
    return -1;
}

// Indices match the radio ids on the Advanced page: 0 both sources, 1 playback only, 2 recording
// only, -1 neither, which leaves no radio checked.
int SourceIndex(bool writePlay, bool writeRecord) {
    if (writePlay && writeRecord) return 0;
    if (writePlay) return 1;
    if (writeRecord) return 2;
    return -1;
}

// A stored 0, or anything over 60, shows as 10 minutes, so the value always lies inside the spin
// box's 1-60 range.
int ShownMaxSongLength(UINT stored) { return stored == 0 || stored > 60 ? 10 : int(stored); }

ULONG CacheSizeOf(const KTimecode& size) {
    // An invalid time code counts as 0 ms. Negative values clamp to 0, and anything above
    // kMaxCacheMs clamps down to it.
    const LONGLONG ms = size.IsInvalid() ? 0 : size.ToMilliseconds();
    return ULONG(std::clamp<LONGLONG>(ms, 0, KSettingsModel::kMaxCacheMs));
}

KTimecode CacheSizeTimecode(ULONG ms) {
    KTimecode size;
    // The same kMaxCacheMs cap applies going the other way, so the field never shows more than the
    // model can hold.
    size.AssignMilliseconds(std::min(ms, KSettingsModel::kMaxCacheMs));
    return size;
}

// Returns an empty string when folder can serve as the cache folder, otherwise a message saying
// why not.
QString CacheFolderRefusal(const QString& folder) {
    // Only a path starting with '/' counts as a full path; relative and empty paths are refused
    // before the disk is touched.
    if (folder.isEmpty() || !folder.startsWith(QLatin1Char('/'))) return QString::fromUtf8(text::kFolderNotFullPath);
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir()) return QString::fromUtf8(text::kFolderIsFile).arg(folder);
    // The service's own check: the engine's subfolder is made and a file
    // written in it. The subfolder is left to the service to make again.
    const std::u16string dataDir = plat::WithTrailingSeparator(folder.toStdU16String()) + cacheFolder::kDataFolder;
    const dirUtils::FolderProbe probe = dirUtils::probeFolder(dataDir, cacheFolder::kWriteProbe);
    // The probe's subfolder is removed only when the probe itself made it. A creation fault leaves
    // nothing to remove.
    if (probe.made && probe.fault != dirUtils::FolderFault::kCannotCreate) plat::RemoveDirectory(dataDir);
    if (probe.fault == dirUtils::FolderFault::kNone) return QString();
    std::u16string reason;
    // The probe's error code is turned into the system's own message text and appended to the
    // refusal.
    plat::FormatSystemMessage(plat::HResultFromError(probe.error), &reason);
    const QString why = QString::fromStdU16String(reason).trimmed();
    // A creation fault on a folder that does not exist as a directory is reported as "cannot
    // create". Every other fault is reported as "cannot write".
    if (probe.fault == dirUtils::FolderFault::kCannotCreate && !QFileInfo(folder).isDir())
        return QString::fromUtf8(text::kFolderCannotCreate).arg(folder, why);
    return QString::fromUtf8(text::kFolderCannotWrite).arg(folder, why);
}

// Reads each setting in page order. The first failure returns its HRESULT and leaves the call's
// name in failedCall; fields after it keep their defaults.
HRESULT LoadSettingsModel(IAudioController* controller, ISettings* settings, IAudioManager* playback,
                          ICaptureManager* capture, KSettingsModel* model, const char** failedCall) {
    if (!controller || !settings || !playback || !capture || !model) return E_INVALIDARG;
    HRESULT hr = S_OK;
    // Every result goes through Checked, so a getter answering S_FALSE also stops the load, as
    // E_FAIL.
    auto ok = [&](HRESULT result, const char* call) {
        hr = Checked(result);
        if (FAILED(hr)) *failedCall = call;
        return SUCCEEDED(hr);
    };
    LONG flag = 0;
    plat::Bstr text;
    ULONG ulong = 0;
    UINT uint = 0;
    // Cache page.
    if (!ok(settings->GetDropCacheOnExitState(&flag), "GetDropCacheOnExitState")) return hr;
    model->dropCacheOnExit = flag != 0;
    if (!ok(controller->GetAmountCacheBuffer(&uint), "GetAmountCacheBuffer")) return hr;
    model->buffers = uint;
    if (!ok(settings->GetCacheDir(text.Out()), "GetCacheDir")) return hr;
    // openingCacheDir keeps the folder as loaded; ApplySettingsModel and CheckCachePage compare
    // against it to tell whether the user changed the folder.
    model->cacheDir = model->openingCacheDir = FromBstr(text);
    if (!ok(settings->GetCacheSize(&ulong), "GetCacheSize")) return hr;
    // What the time-code field can show: whole hundredths, at most 99 hours.
    model->cacheSizeMs = std::min(ulong, KSettingsModel::kMaxCacheMs) / 10 * 10;
    // General page.
    if (!ok(settings->GetAudioDevice(text.Out()), "GetAudioDevice")) return hr;
    model->audioDevice = FromBstr(text);
    if (!ok(settings->GetCaptureDevice(text.Out()), "GetCaptureDevice")) return hr;
    model->captureDevice = FromBstr(text);
    // Both device walks report "GetFirstDevice" as the failed call, whichever list fails.
    if (!ok(ReadDevices(playback, &model->playbackDevices), "GetFirstDevice")) return hr;
    if (!ok(ReadDevices(capture, &model->captureDevices), "GetFirstDevice")) return hr;
    // Indices are chosen after both the lists and the stored names are read; SelectDevice needs
    // both.
    model->playbackIndex = SelectDevice(model->playbackDevices, model->audioDevice);
    model->captureIndex = SelectDevice(model->captureDevices, model->captureDevice);
    // Advanced page.
    if (!ok(settings->GetAutoSplitSongsState(&flag), "GetAutoSplitSongsState")) return hr;
    model->autoSplit = flag != 0;
    if (!ok(settings->GetInterceptAudioAlwaysState(&flag), "GetInterceptAudioAlwaysState")) return hr;
    model->interceptAlways = flag != 0;
    if (!ok(settings->GetPlayLiveRecDeviceState(&flag), "GetPlayLiveRecDeviceState")) return hr;
    model->hearMic = flag != 0;
    LONG play = 0, record = 0;
    if (!ok(settings->GetWriteFromPlayDeviceState(&play), "GetWriteFromPlayDeviceState")) return hr;
    if (!ok(settings->GetWriteFromRecordDeviceState(&record), "GetWriteFromRecordDeviceState")) return hr;
    // The two write-source flags fold into the single radio index.
    model->sourceIndex = SourceIndex(play != 0, record != 0);
    if (!ok(settings->GetWriteSilenceState(&flag), "GetWriteSilenceState")) return hr;
    model->recordSilence = flag != 0;
    if (!ok(settings->GetMaxSongLength(&uint), "GetMaxSongLength")) return hr;
    model->maxSongLength = ShownMaxSongLength(uint);
    return S_OK;
}

// Writes the model back in a fixed order and stops at the first failure, with failedCall naming
// it. The cache is dropped before anything else is set.
HRESULT ApplySettingsModel(const KSettingsModel& m, IAudioController* controller, ISettings* settings,
                           const std::function<void(ULONG)>& applied, const char** failedCall,
                           const std::function<HRESULT()>& update) {
    HRESULT hr = S_OK;
    auto ok = [&](HRESULT result, const char* call) {
        hr = Checked(result);
        if (FAILED(hr)) *failedCall = call;
        return SUCCEEDED(hr);
    };
    if (m.dropCacheRequest && !ok(controller->DropCache(FALSE), "DropCache")) return hr;
    // The folder is sent only when it differs from the one loaded, so an unchanged folder never
    // reaches SetCacheDir.
    if (m.cacheDir != m.openingCacheDir && !ok(settings->SetCacheDir(ToBstr(m.cacheDir)), "SetCacheDir")) return hr;
    const int index = m.sourceIndex;
    // Both sources stay off while no radio was chosen.
    const bool writePlay = index == 0 || index == 1;
    const bool writeRecord = index == 0 || index == 2;
    // The || chain short-circuits: after the first failing setter, none of the later ones run.
    if (!ok(settings->SetCacheSize(m.cacheSizeMs), "SetCacheSize") ||
        !ok(settings->SetDropCacheOnExitState(m.dropCacheOnExit), "SetDropCacheOnExitState") ||
        !ok(settings->SetAutoSplitSongsState(m.autoSplit), "SetAutoSplitSongsState") ||
        !ok(settings->SetInterceptAudioAlwaysState(m.interceptAlways), "SetInterceptAudioAlwaysState") ||
        !ok(settings->SetPlayLiveRecDeviceState(m.hearMic && index != 1), "SetPlayLiveRecDeviceState") ||
        !ok(settings->SetWriteFromPlayDeviceState(writePlay), "SetWriteFromPlayDeviceState") ||
        !ok(settings->SetWriteFromRecordDeviceState(writeRecord), "SetWriteFromRecordDeviceState") ||
        !ok(settings->SetWriteSilenceState(m.recordSilence && index != 2), "SetWriteSilenceState") ||
        !ok(settings->SetMaxSongLength(UINT(m.maxSongLength)), "SetMaxSongLength") ||
        !ok(settings->SetAudioDevice(ToBstr(m.PlaybackToStore())), "SetAudioDevice") ||
        !ok(settings->SetCaptureDevice(ToBstr(m.CaptureToStore())), "SetCaptureDevice"))
        return hr;
    // The reminder changes only when an update check in this sheet was answered.
    if (m.remindAnswered) {
        // StoreRemindDays names its own failed call, and that name is passed out only on failure.
        const char* call = "";
        hr = StoreRemindDays(settings, m.remindDays, &call);
        if (FAILED(hr)) {
            *failedCall = call;
            return hr;
        }
    }
    bool saved = false;
    // A caller's update function replaces the direct UpdateSettings call, for example to run it as
    // a long call.
    hr = UpdateAndSaveSettings(update ? update : [controller] { return controller->UpdateSettings(); }, settings,
                               failedCall, &saved);
    // applied runs whenever saved comes back true, even if hr is a failure. hr is returned as it
    // is.
    if (saved && applied) applied(m.cacheSizeMs);
    return hr;
}

// The model is copied in and edited in place. The settle timer delays the space warning until size
// typing pauses for kSettleMs.
CSettingsSheet::CSettingsSheet(KSettingsModel model, const KExtrasContext& context, QWidget* parent)
    : QDialog(parent), m_model(std::move(model)), m_context(context) {
    setWindowTitle(QString::fromUtf8(text::kSettingsTitle));
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    // The tab order matters: CheckCachePage switches to index 0 to show the Cache page.
    m_tabs->addTab(MakeCachePage(), QStringLiteral("Cache"));
    m_tabs->addTab(MakeGeneralPage(), QStringLiteral("General"));
    m_tabs->addTab(MakeAdvancedPage(), QStringLiteral("Advanced"));
    m_tabs->addTab(MakeAboutPage(), QStringLiteral("About"));
    layout->addWidget(m_tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSettingsSheet::OnOk);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    m_settle->setInterval(kSettleMs);
    connect(m_settle, &QTimer::timeout, this, &CSettingsSheet::WarnWhenSettled);
    // The first WarnWhenSettled records the opening folder and size as judged, and warns at once
    // if the opening folder is already too small.
    UpdateRequired();
    CheckDiskSpace();
    WarnWhenSettled();
}

QWidget* CSettingsSheet::MakeCachePage() {
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    auto* intro = new QLabel(QStringLiteral("Use this form to specify the location of the cache which stores your "
                                            "recordings and its maximal size"), page);
    intro->setWordWrap(true);
    v->addWidget(intro);
    v->addWidget(new QLabel(QStringLiteral("Cache Size (hh:mm:ss.ms)"), page));
    m_size = new KTimecodeCtrl(page);
    m_size->setObjectName(QStringLiteral("1024"));
    // The field opens at the loaded size, which LoadSettingsModel already rounded to whole
    // hundredths.
    m_size->SetTimecode(CacheSizeTimecode(m_model.cacheSizeMs), true, true);
    v->addWidget(m_size);
    m_required = new QLabel(page);
    v->addWidget(m_required);
    v->addWidget(new QLabel(QStringLiteral("Temporary Cache Folder"), page));
    auto* row = new QHBoxLayout;
    m_folder = new QLineEdit(m_model.cacheDir, page);
    auto* browse = new QPushButton(QStringLiteral("Browse"), page);
    row->addWidget(m_folder);
    row->addWidget(browse);
    v->addLayout(row);
    m_free = new QLabel(page);
    v->addWidget(m_free);
    m_dropOnExit = new QCheckBox(QStringLiteral("Drop cache on exit"), page);
    m_dropOnExit->setChecked(m_model.dropCacheOnExit);
    v->addWidget(m_dropOnExit);
    v->addStretch();
    // Every change of the field's value (a key, or a reformat) is looked at;
    // the space warning waits until the size's typing stops or a field is
    // left, so that no message box takes the keys being typed. A folder is
    // settled only when its field is left (or browsed to, or OK pressed): a
    // pause in typing a path is no end of it, and a half-typed path (an
    // existing parent) is never judged.
    connect(m_size, &KTimecodeCtrl::notify, this, [this] { OnChangeCacheSize(); });
    connect(m_size, &QLineEdit::editingFinished, this, &CSettingsSheet::WarnWhenSettled);
    // textEdited fires only for the user's own edits, so the flag marks a path still being typed.
    // The free-space label follows every keystroke.
    connect(m_folder, &QLineEdit::textEdited, this, [this] {
        m_model.cacheDir = m_folder->text();
        m_folderTyped = true;
        CheckDiskSpace();
    });
    // Leaving the folder field clears the typing flag first; otherwise WarnWhenSettled would skip
    // the folder.
    connect(m_folder, &QLineEdit::editingFinished, this, [this] {
        m_folderTyped = false;
        WarnWhenSettled();
    });
    connect(browse, &QPushButton::clicked, this, &CSettingsSheet::OnBrowse);
    return page;
}

QWidget* CSettingsSheet::MakeGeneralPage() {
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    v->addWidget(new QLabel(QStringLiteral("Use this form to specify what audio devices Tonquil must deal with"), page));
    // Builds one titled group with a combo of device names. An index of -1 leaves the combo with
    // nothing chosen, which ReadPages passes on as -1.
    auto makeGroup = [&](const char* title, const char* what, const QStringList& names, int index) {
        auto* group = new QGroupBox(QString::fromUtf8(title), page);
        auto* g = new QVBoxLayout(group);
        g->addWidget(new QLabel(QStringLiteral("If you have two or more audio devices, then please specify\n%1")
                                    .arg(QString::fromUtf8(what)), group));
        auto* combo = new QComboBox(group);
        combo->addItems(names);
        combo->setCurrentIndex(index);
        g->addWidget(combo);
        v->addWidget(group);
        return combo;
    };
    m_playback = makeGroup("Sound Playback Device", "the active audio device (which has phones/speakers plugged to it)",
                           m_model.playbackDevices, m_model.playbackIndex);
    m_capture = makeGroup("Sound Recording Device", "the active audio device (which has a microphone plugged to it)",
                          m_model.captureDevices, m_model.captureIndex);
    v->addStretch();
    return page;
}

QWidget* CSettingsSheet::MakeAdvancedPage() {
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    v->addWidget(new QLabel(QStringLiteral("Use this form to specify advanced properties"), page));
    // Radio ids 0-2 are the source indices SourceIndex and ApplySettingsModel use.
    m_sources = new QButtonGroup(page);
    const char* labels[] = {"Record All Computer Audio", "Record All Computer Audio, except Microphone",
                            "Record Microphone Audio Only"};
    for (int i = 0; i < 3; ++i) {
        auto* radio = new QRadioButton(QString::fromUtf8(labels[i]), page);
        m_sources->addButton(radio, i);
        v->addWidget(radio);
    }
    // A source index of -1 leaves every radio unchecked.
    if (m_model.sourceIndex >= 0) m_sources->button(m_model.sourceIndex)->setChecked(true);
    m_silence = new QCheckBox(QStringLiteral("Record Silence"), page);
    m_silence->setChecked(m_model.recordSilence);
    m_hearMic = new QCheckBox(QStringLiteral("I Want to Hear Microphone Audio During Recording"), page);
    m_hearMic->setChecked(m_model.hearMic);
    v->addWidget(m_silence);
    v->addWidget(m_hearMic);
    auto* group = new QGroupBox(QStringLiteral("Auto-Split Recordings"), page);
    auto* g = new QVBoxLayout(group);
    m_autoSplit = new QCheckBox(QStringLiteral("Auto-Split Recordings to Selections"), group);
    m_autoSplit->setChecked(m_model.autoSplit);
    g->addWidget(m_autoSplit);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Maximal Size of an Auto-Split Selection"), group));
    // The arrows wrap round between 1 and 60 minutes.
    m_maxLength = new QSpinBox(group);
    // The spin box allows only 1 to 60 minutes, the range ShownMaxSongLength keeps loaded values
    // in.
    m_maxLength->setRange(1, 60);
    m_maxLength->setWrapping(true);
    m_maxLength->setValue(m_model.maxSongLength);
    row->addWidget(m_maxLength);
    row->addWidget(new QLabel(QStringLiteral("mins"), group));
    g->addLayout(row);
    v->addWidget(group);
    m_mute = new QCheckBox(QStringLiteral("Mute Live Audio when in Replay mode"), page);
    m_mute->setChecked(m_model.interceptAlways);
    v->addWidget(m_mute);
    v->addStretch();
    connect(m_sources, &QButtonGroup::idClicked, this, &CSettingsSheet::OnRecordSource);
    // Runs once after both check boxes exist, so their enabled states match the loaded source
    // before any click.
    OnRecordSource();
    return page;
}

QWidget* CSettingsSheet::MakeAboutPage() {
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    v->addWidget(new QLabel(QStringLiteral("Tonquil %1").arg(OwnVersionText()), page));
    // The href is only a placeholder. Activation is handled by the lambda below, which opens the
    // product URL when the site is known and otherwise reports that it cannot connect.
    auto* link = new QLabel(QStringLiteral("<a href=\"#\" style=\"color:#0000ff\">%1</a>")
                                .arg(QString::fromUtf8(text::kVisitWebpage)), page);
    link->setObjectName(QStringLiteral("1060"));
    link->setCursor(Qt::PointingHandCursor);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(link, &QLabel::linkActivated, this, [this] {
        if (m_context.site.IsSet()) m_context.urls->Open(m_context.site.ProductUrl());
        else m_context.prompter->Show(this, QString::fromUtf8(text::kCannotConnect), Icon::Error, Buttons::Ok);
    });
    v->addWidget(link);
    m_checkUpdate = new QPushButton(QStringLiteral("Check Update"), page);
    v->addWidget(m_checkUpdate);
    v->addStretch();
    connect(m_checkUpdate, &QPushButton::clicked, this, &CSettingsSheet::OnCheckUpdate);
    return page;
}

void CSettingsSheet::OnCheckUpdate() {
    // The button stays disabled until the check calls back, which keeps a second check from
    // starting.
    m_checkUpdate->setEnabled(false);
    // The guard turns a callback that arrives after the sheet is gone into a no-op.
    QPointer<CSettingsSheet> self(this);
    RunUpdateCheck(this, m_context, [self](bool answered, int days) {
        if (!self) return;
        self->m_checkUpdate->setEnabled(true);
        if (!answered) return;
        // An answer is only recorded here; ApplySettingsModel stores the reminder days on OK.
        self->m_model.remindAnswered = true;
        self->m_model.remindDays = days;
    });
}

void CSettingsSheet::OnRecordSource() {
    // checkedId() is -1 while no radio is checked, which leaves both check boxes enabled.
    const int index = m_sources->checkedId();
    m_model.sourceIndex = index;
    // Microphone-only recording disables Record Silence, and recording all audio except the
    // microphone disables hearing the microphone.
    m_silence->setEnabled(index != 2);
    m_hearMic->setEnabled(index != 1);
}

void CSettingsSheet::OnBrowse() {
    const QString folder = m_context.files->Folder(this, QString::fromUtf8(text::kBrowseTitle), m_model.cacheDir);
    if (folder.isEmpty()) return;  // a cancelled browse keeps the folder
    m_model.cacheDir = folder;
    // setText does not emit textEdited, so the typing flag is cleared here by hand before the
    // folder is judged.
    m_folder->setText(folder);
    m_folderTyped = false;
    CheckDiskSpace();
    WarnWhenSettled();
}

void CSettingsSheet::OnChangeCacheSize() {
    const ULONG ms = CacheSizeOf(m_size->GetTimecode());
    // A reformat that leaves the milliseconds unchanged returns here, so it neither updates the
    // label nor restarts the settle timer.
    if (ms == m_model.cacheSizeMs) return;
    m_model.cacheSizeMs = ms;
    UpdateRequired();
    // Each real change restarts the timer, so the warning waits until kSettleMs pass with no
    // further change.
    m_settle->start();
}

void CSettingsSheet::UpdateRequired() {
    m_required->setText(QString::fromUtf8(text::kRequires).arg(m_model.RequiredMb(), 0, 'f', 2));
}

// Fills freeKnown, freeBytes and the free-space label for the current folder. An empty folder
// leaves all three as they were.
void CSettingsSheet::CheckDiskSpace() {
    if (m_model.cacheDir.isEmpty()) return;
    // Only a figure read for this very folder counts; another folder's is no guide.
    qint64 bytes = 0;
    // The figure counts only for an absolute path to an existing directory whose free space could
    // be read; otherwise the label says the folder is unknown.
    m_model.freeKnown = m_model.cacheDir.startsWith(QLatin1Char('/')) && QFileInfo(m_model.cacheDir).isDir() &&
                        m_context.FreeSpace(m_model.cacheDir, &bytes);
    if (m_model.freeKnown) {
        m_model.freeBytes = bytes;
        m_free->setText(QString::fromUtf8(text::kFreeSpace).arg(double(m_model.freeBytes) / 1048576.0, 0, 'f', 2));
    } else {
        m_free->setText(QString::fromUtf8(text::kUnknownDirectory));
    }
}

// True while a size change is waiting out the settle delay.
bool CSettingsSheet::SettlePending() const { return m_settle->isActive(); }

void CSettingsSheet::WarnWhenSettled() {
    // Stopping the timer here means a pending timeout cannot judge the same values a second time.
    m_settle->stop();
    if (m_folderTyped) return;  // judged once the folder's field is left
    // Each folder and size pair is judged once. Leaving the folder field twice with nothing
    // changed warns only the first time.
    if (m_settledOnce && m_settledDir == m_model.cacheDir && m_settledSizeMs == m_model.cacheSizeMs) return;
    m_settledOnce = true;
    m_settledDir = m_model.cacheDir;
    m_settledSizeMs = m_model.cacheSizeMs;
    CheckDiskSpace();
    SpaceWarning();
}

void CSettingsSheet::SpaceWarning() {
    // Warns only when the free space is known and is below RequiredMb converted back to bytes.
    if (m_model.freeKnown && double(m_model.freeBytes) < m_model.RequiredMb() * 1048576.0)
        m_context.prompter->Show(this, QString::fromUtf8(text::kNotEnoughSpace), Icon::Information, Buttons::Ok);
}

// Copies every widget into the model, so OK judges what is on screen rather than the last change
// event.
void CSettingsSheet::ReadPages() {
    m_model.cacheSizeMs = CacheSizeOf(m_size->GetTimecode());
    m_model.cacheDir = m_folder->text();
    m_model.dropCacheOnExit = m_dropOnExit->isChecked();
    m_model.playbackIndex = m_playback->currentIndex();
    m_model.captureIndex = m_capture->currentIndex();
    m_model.sourceIndex = m_sources->checkedId();
    m_model.recordSilence = m_silence->isChecked();
    m_model.hearMic = m_hearMic->isChecked();
    m_model.autoSplit = m_autoSplit->isChecked();
    m_model.interceptAlways = m_mute->isChecked();
    m_model.maxSongLength = m_maxLength->value();
}

bool CSettingsSheet::CheckCachePage() {
    // A size below kMinCacheMs switches to the Cache tab and keeps the sheet open.
    if (m_model.cacheSizeMs < KSettingsModel::kMinCacheMs) {
        m_tabs->setCurrentIndex(0);
        m_context.prompter->Show(this, QString::fromUtf8(text::kCacheTooSmall), Icon::Error, Buttons::Ok);
        return false;
    }
    // An unchanged folder needs no question and no check.
    if (m_model.cacheDir == m_model.openingCacheDir) return true;
    const Answer answer =
        m_context.prompter->Show(this, QString::fromUtf8(text::kEmptyCacheQuestion), Icon::Question, Buttons::YesNoCancel);
    // Cancel puts the loaded folder back into both the model and the field, and refreshes the
    // free-space figure.
    if (answer == Answer::Cancel) {
        m_model.cacheDir = m_model.openingCacheDir;
        m_folder->setText(m_model.cacheDir);
        CheckDiskSpace();
        return false;
    }
    // A refused folder is reported and reset the same way as Cancel, so an unusable path is never
    // applied.
    if (const QString refusal = CacheFolderRefusal(m_model.cacheDir); !refusal.isEmpty()) {
        m_context.prompter->Show(this, QString::fromUtf8(text::kInvalidDirectory) + QStringLiteral("\n\n") + refusal,
                                 Icon::Error, Buttons::Ok);
        m_model.cacheDir = m_model.openingCacheDir;
        m_folder->setText(m_model.cacheDir);
        CheckDiskSpace();
        return false;
    }
    // The drop request is set only after the new folder passes its check.
    if (answer == Answer::Yes) m_model.dropCacheRequest = true;
    return true;
}

void CSettingsSheet::OnOk() {
    ReadPages();
    // Pressing OK settles the folder even while it is still being typed, so a space warning can
    // appear before the checks. The warning never blocks accepting.
    m_folderTyped = false;
    WarnWhenSettled();
    if (CheckCachePage()) accept();
}

// Runs the whole settings flow for controller. Errors go to the context, and applied receives the
// saved cache size.
void RunSettingsSheet(QWidget* parent, IAudioController* controller, const KExtrasContext& context,
                      const std::function<void(ULONG)>& applied) {
    plat::ComPtr<ISettings> settings;
    plat::ComPtr<IAudioManager> playback;
    plat::ComPtr<ICaptureManager> capture;
    // All three interfaces must be obtained; a missing controller or any failed query shows the
    // internal-error message, when one is set, and nothing opens.
    if (!controller || FAILED(controller->QueryInterface(IID_ISettings, reinterpret_cast<void**>(settings.GetAddressOf()))) ||
        FAILED(controller->QueryInterface(IID_IAudioManager, reinterpret_cast<void**>(playback.GetAddressOf()))) ||
        FAILED(controller->QueryInterface(IID_ICaptureManager, reinterpret_cast<void**>(capture.GetAddressOf())))) {
        if (context.showInternalError) context.showInternalError(parent);
        return;
    }
    KSettingsModel model;
    const char* call = "";
    HRESULT hr = LoadSettingsModel(controller, settings.Get(), playback.Get(), capture.Get(), &model, &call);
    if (FAILED(hr)) {
        context.ControllerErrors(parent, call, hr);
        return;
    }
    // The sheet lives on the stack, so only the model it returns is read after Run ends.
    CSettingsSheet sheet(std::move(model), context, parent);
    // Cancelling, or any result but Accepted, leaves every setting untouched.
    if (context.Run(&sheet) != QDialog::Accepted) return;
    std::function<HRESULT()> update;
    if (context.runLongCall)
        update = [&] { return context.runLongCall(parent, [controller] { return controller->UpdateSettings(); }); };
    hr = ApplySettingsModel(sheet.Model(), controller, settings.Get(), applied, &call, update);
    if (FAILED(hr)) context.ControllerErrors(parent, call, hr);
}

}  // namespace parvane
