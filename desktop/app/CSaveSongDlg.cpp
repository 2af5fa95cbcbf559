/*
 * Runs the dialog that saves one song to a file, or several songs into a folder, as AAC, MP3, OGG
 * or WMA, with tags, bitrates and two fade and silence options. SaveSelections protects each
 * song's stretch, reads the stored choices into the dialog through its setters before exec, and
 * stores the dialog's final choices afterwards. The dialog fills its controls only on first show
 * (Prepare, then PushFields from its members); ReadControls copies them back before a format
 * change and before OnOK. OnOK checks the destination, moves an existing file aside with
 * KeptAside, writes the tags, creates the encoder and runs the progress dialog, which does the
 * saving.
 */
#include "desktop/app/CSaveSongDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QStandardPaths>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "desktop/app/CSaveSongProgressDlg.h"
#include "desktop/app/Genres.h"
#include "desktop/app/Strings.h"
#include "platform/com/Bstr.h"

namespace parvane {

namespace {

// One row per entry of the format box, in the box's order, so the box's index is m_format and
// indexes this table; notice is a string number passed to Str, and vbr tells whether the VBR radio
// may be enabled.
struct FormatRow {
    const char* text;
    int notice;
    const char* extension;
    EEncoderType type;
    bool vbr;
    bool tags;  // the encoder writes the dialog's tags
};

// The order must match FormatSetting and FormatIndex: 0 AAC, 1 MP3, 2 OGG, 3 WMA; with four rows,
// OnFormatChange refuses any index above 3.
const FormatRow kFormats[] = {
    {"AAC", 161, "aac", eAAC, false, false},
    {"MP3", 145, "mp3", eMP3, true, true},
    {"OGG", 146, "ogg", eOGG, true, true},
    {"WMA", 144, "wma", eWMA, false, true},
};

// The choices of all three bitrate boxes; a stored value that is not among them is appended by
// PushFields.
const char* const kBitrates[] = {"64", "96", "128", "192", "256", "320"};

// Reads one tag field through a member-function pointer; a null tag or a failed getter gives an
// empty string, so the field starts blank.
QString TagText(ID3* tag, HRESULT (ID3::*get)(BSTR*)) {
    plat::Bstr text;
    if (!tag || FAILED((tag->*get)(text.Out()))) return QString();
    return QString::fromStdU16String(plat::BstrToU16(text));
}

// stem + suffix, or stem + a number + suffix, whichever names no file yet.
QString FreeName(const QString& stem, const QString& suffix) {
    QString name = stem + suffix;
    // isSymLink is checked too because exists() follows links, so a dangling link would count as
    // free. Example: stem "/m/a", suffix ".mp3", with "/m/a.mp3" taken, gives "/m/a1.mp3", then
    // "/m/a2.mp3".
    for (int n = 1; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = stem + QString::number(n) + suffix;
    return name;
}

// An existing destination moved aside until the save has succeeded.
class KeptAside {
public:
    explicit KeptAside(QString path) : m_path(std::move(path)) {}
    // Any path out of OnOK that has not called Drop puts the original back here.
    ~KeptAside() { Restore(); }
    bool MoveAside() {
        // A name no file has: an original that an earlier save could not put
        // back still lies under the first one, and is never removed.
        QFileInfo info(m_path);
        // Example: "/m/song.mp3" goes to "/m/.song.mp3.kept", or to "/m/.song.mp3.kept1" when that
        // is taken.
        m_aside = FreeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".kept"),
                           QString());
        if (!QFile::rename(m_path, m_aside)) {
            // With the name cleared, Drop and Restore do nothing, so a file that never moved is
            // neither removed nor renamed.
            m_aside.clear();
            return false;
        }
        return true;
    }
    void Drop() {
        // Called only after a successful save: the old file goes, and the cleared name makes the
        // destructor's Restore a no-op.
        if (!m_aside.isEmpty()) QFile::remove(m_aside);
        m_aside.clear();
    }
    // Puts the file back where no file is; nothing is removed by name (a
    // file there now is one the save published after all, or another's).
    // Where it cannot go back, it becomes visible beside it rather than
    // staying hidden.
    void Restore() {
        if (m_aside.isEmpty()) return;
        // QFile::rename does not overwrite, so where the save left a file at m_path the original
        // goes to a free visible name, e.g. "/m/song (original).mp3", or "/m/song (original)1.mp3"
        // when that is taken.
        if (!QFile::rename(m_aside, m_path)) {
            QFileInfo info(m_path);
            const QString visible = FreeName(info.absolutePath() + QStringLiteral("/") + info.completeBaseName() +
                                                 QStringLiteral(" (original)"),
                                             info.suffix().isEmpty() ? QString() : QStringLiteral(".") + info.suffix());
            if (QFile::rename(m_aside, visible)) {
                qWarning("%s could not be put back: it is now %s", qPrintable(m_path), qPrintable(visible));
            } else {
                qWarning("%s could not be put back: it stays as %s", qPrintable(m_path), qPrintable(m_aside));
            }
        }
        // Cleared on every outcome, so a second Restore, from the destructor after an explicit
        // reset, does nothing.
        m_aside.clear();
    }

private:
    QString m_path;
    QString m_aside;
};

// A typed file name without the type the user gave it: "song.wav" is "song".
// What follows the last dot is a type only when it holds a letter and no
// blank: "Take 1. Rough mix" and "Vol.2" are names, whose saved files are
// "Take 1. Rough mix.mp3" and "Vol.2.mp3".
QString WithoutTypedType(const QString& name) {
    // Traces: "song.wav" gives "song"; "song." has an empty tail and gives "song"; "Vol.2" has no
    // letter after the dot and stays; ".mp3" gives "", which OnOK rejects.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return name;
    const QString after = name.mid(dot + 1);
    bool letter = after.isEmpty();
    for (QChar c : after) {
        if (c.isSpace()) return name;
        letter = letter || c.isLetter();
    }
    return letter ? name.left(dot) : name;
}

}  // namespace

// Box index to stored setting; any index other than 0, 2 or 3 gives MP3.
UINT FormatSetting(int index) {
    switch (index) {
    case 0: return FMT_AAC;
    case 2: return FMT_OGG;
    case 3: return FMT_WMA;
    default: return FMT_MP3;
    }
}

// The inverse of FormatSetting; an unknown setting gives 1, the MP3 row.
int FormatIndex(UINT setting) {
    switch (setting) {
    case FMT_OGG: return 2;
    case FMT_WMA: return 3;
    case FMT_AAC: return 0;
    default: return 1;
    }
}

// Only builds the widgets; values arrive in Prepare on first show, so the setters called between
// construction and exec are what the user sees.
CSaveSongDlg::CSaveSongDlg(AppCore& core, std::vector<plat::ComPtr<ISong>> songs, QWidget* parent)
    : QDialog(parent), m_core(core), m_songs(std::move(songs)) {
    setWindowTitle(Str(410));
    auto* layout = new QVBoxLayout(this);
    auto* fileRow = new QHBoxLayout;
    m_fileLabel = new QLabel(QStringLiteral("Filename:"), this);
    m_file = new QLineEdit(this);
    m_file->setObjectName(QStringLiteral("1024"));
    auto* browse = new QPushButton(QStringLiteral("Browse"), this);
    browse->setAutoDefault(false);
    fileRow->addWidget(m_fileLabel);
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(browse);
    layout->addLayout(fileRow);
    auto* formatRow = new QHBoxLayout;
    m_formatBox = new QComboBox(this);
    m_formatBox->setObjectName(QStringLiteral("1028"));
    for (const auto& f : kFormats) m_formatBox->addItem(QString::fromUtf8(f.text));
    m_notice = new QLabel(this);
    // The longer notices of some formats wrap rather than widen the dialog.
    m_notice->setWordWrap(true);
    formatRow->addWidget(new QLabel(QStringLiteral("Format:"), this));
    formatRow->addWidget(m_formatBox);
    formatRow->addWidget(m_notice, 1);
    layout->addLayout(formatRow);

    m_tags = new QGroupBox(QStringLiteral("ID3 Tags"), this);
    auto* tagForm = new QFormLayout(m_tags);
    m_title = new QLineEdit(m_tags);
    m_artist = new QLineEdit(m_tags);
    m_album = new QLineEdit(m_tags);
    m_genre = new QComboBox(m_tags);
    // The three text tags are limited to 1024 characters each.
    for (QLineEdit* e : {m_title, m_artist, m_album}) e->setMaxLength(1024);
    tagForm->addRow(QStringLiteral("Title:"), m_title);
    tagForm->addRow(QStringLiteral("Artist:"), m_artist);
    tagForm->addRow(QStringLiteral("Album:"), m_album);
    tagForm->addRow(QStringLiteral("Genre:"), m_genre);
    layout->addWidget(m_tags);

    auto* rates = new QGroupBox(QStringLiteral("Bitrate"), this);
    auto* rateForm = new QFormLayout(rates);
    m_cbrRadio = new QRadioButton(QStringLiteral("Constant bitrate (CBR)"), rates);
    m_vbrRadio = new QRadioButton(QStringLiteral("Variable bitrate (VBR)"), rates);
    m_cbrBox = new QComboBox(rates);
    m_minBox = new QComboBox(rates);
    m_maxBox = new QComboBox(rates);
    rateForm->addRow(m_cbrRadio);
    rateForm->addRow(QStringLiteral("Bitrate:"), m_cbrBox);
    rateForm->addRow(m_vbrRadio);
    rateForm->addRow(QStringLiteral("Minimal bitrate:"), m_minBox);
    rateForm->addRow(QStringLiteral("Maximal bitrate:"), m_maxBox);
    layout->addWidget(rates);
    m_lowBox = new QCheckBox(QStringLiteral("Low/Raise volume at the end/beginning of selection"), this);
    m_silenceBox = new QCheckBox(QStringLiteral("Delete silence at the end/beginning of selection"), this);
    layout->addWidget(m_lowBox);
    layout->addWidget(m_silenceBox);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);

    // OK goes to OnOK, which accepts only after a save; on any error the dialog stays open.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    // activated fires only on the user's choice, not on PushFields's setCurrentIndex, so
    // PushFields never re-enters OnFormatChange.
    connect(m_formatBox, &QComboBox::activated, this, [this](int index) { OnFormatChange(index); });
    // The radios set m_vbr and the boxes' enabled states at once; the other controls are read only
    // by ReadControls.
    connect(m_cbrRadio, &QRadioButton::clicked, this, [this] {
        m_vbr = false;
        m_cbrBox->setEnabled(true);
        m_minBox->setEnabled(false);
        m_maxBox->setEnabled(false);
    });
    connect(m_vbrRadio, &QRadioButton::clicked, this, [this] {
        m_vbr = true;
        m_cbrBox->setEnabled(false);
        m_minBox->setEnabled(true);
        m_maxBox->setEnabled(true);
    });
}

CSaveSongDlg::~CSaveSongDlg() = default;

void CSaveSongDlg::showEvent(QShowEvent* event) {
    // Prepare runs once, so showing the dialog again keeps what the user changed.
    if (!m_prepared) Prepare();
    QDialog::showEvent(event);
}

void CSaveSongDlg::Prepare() {
    m_prepared = true;
    bool several = m_songs.size() > 1;
    if (several) m_fileLabel->setText(Str(1112));
    for (QComboBox* box : {m_cbrBox, m_minBox, m_maxBox})
        for (const char* rate : kBitrates) box->addItem(QString::fromUtf8(rate));
    m_genre->addItems(GenreChoices());
    // Tags are prefilled only for a single song; for several songs the fields start empty, and
    // OnOK writes whatever they hold to every song.
    if (!several && !m_songs.empty()) {
        plat::ComPtr<ID3> tag;
        m_songs.front()->GetID3Tag(tag.ReleaseAndGetAddressOf());
        m_title->setText(TagText(tag.Get(), &ID3::GetTitle));
        m_artist->setText(TagText(tag.Get(), &ID3::GetArtist));
        m_album->setText(TagText(tag.Get(), &ID3::GetAlbum));
        QString genre = TagText(tag.Get(), &ID3::GetGenre);
        int at = m_genre->findText(genre);
        // A genre that is not in the list is added and chosen; an empty genre chooses the first
        // entry.
        if (at < 0 && !genre.isEmpty()) {
            m_genre->addItem(genre);
            at = m_genre->count() - 1;
        }
        m_genre->setCurrentIndex(std::max(at, 0));
    }
    // A format without VBR forces CBR even where the stored choice was VBR, e.g. AAC.
    if (!kFormats[m_format].vbr) m_vbr = false;
    PushFields();
}

// Writes the members into the controls; ReadControls is its inverse, and OnFormatChange calls both
// in turn so that bitrate and option choices survive a format change.
void CSaveSongDlg::PushFields() {
    const FormatRow& f = kFormats[m_format];
    m_formatBox->setCurrentIndex(m_format);
    m_notice->setText(Str(f.notice));
    m_vbrRadio->setEnabled(f.vbr);
    m_cbrRadio->setChecked(!m_vbr);
    m_vbrRadio->setChecked(m_vbr);
    m_cbrBox->setEnabled(!m_vbr);
    m_minBox->setEnabled(m_vbr);
    m_maxBox->setEnabled(m_vbr);
    auto pick = [](QComboBox* box, const QString& text) {
        int at = box->findText(text);
        if (at < 0) {
            box->addItem(text);
            at = box->count() - 1;
        }
        box->setCurrentIndex(at);
    };
    // A stored text not in a box is appended and chosen, e.g. a stored "160" lands after "320".
    pick(m_cbrBox, m_cbrText);
    pick(m_minBox, m_minText);
    pick(m_maxBox, m_maxText);
    m_lowBox->setChecked(m_lowVolume);
    m_silenceBox->setChecked(m_deleteSilence);
    UpdateTagFields();
}

void CSaveSongDlg::ReadControls() {
    m_cbrText = m_cbrBox->currentText();
    m_minText = m_minBox->currentText();
    m_maxText = m_maxBox->currentText();
    m_lowVolume = m_lowBox->isChecked();
    m_deleteSilence = m_silenceBox->isChecked();
    // VBR counts only where the current format allows it, even if the disabled radio is still
    // checked.
    m_vbr = m_vbrRadio->isChecked() && kFormats[m_format].vbr;
}

void CSaveSongDlg::UpdateTagFields() {
    bool tags = kFormats[m_format].tags;
    m_tags->setEnabled(tags);
    // The title is editable only for one song: OnOK writes it only then, as one title would
    // otherwise go to every song.
    m_title->setEnabled(tags && m_songs.size() == 1);
    m_artist->setEnabled(tags);
    m_album->setEnabled(tags);
    m_genre->setEnabled(tags);
}

void CSaveSongDlg::OnFormatChange(int index) {
    // Only the four rows of kFormats are valid; any other index leaves everything unchanged.
    if (index < 0 || index > 3) return;
    ReadControls();
    m_format = index;
    if (!kFormats[index].vbr) m_vbr = false;
    PushFields();
}

namespace {

// The folder the last save of this session went to.
QString& LastFolder() {
    static QString folder;
    return folder;
}

}  // namespace

QString CSaveSongDlg::StartFolder() {
    // The session's last folder is used only while it is still a directory.
    if (!LastFolder().isEmpty() && QFileInfo(LastFolder()).isDir()) return LastFolder();
    // The music folder where there is one: a folder that does not exist
    // would be taken by the file dialog as a file name to propose.
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    return !music.isEmpty() && QFileInfo(music).isDir() ? music : QDir::homePath();
}

QString CSaveSongDlg::FullPath(const QString& field) {
    // A bare name is a name in the start folder.
    if (field.isEmpty() || QDir::isAbsolutePath(field)) return field;
    return QDir(StartFolder()).filePath(field);
}

void CSaveSongDlg::OnBrowse() {
    // Without a file chooser the Browse button does nothing.
    if (!m_core.seams().files) return;
    QString ext = QString::fromUtf8(kFormats[m_format].extension);
    QString chosen;
    const QString typed = m_file->text().trimmed();
    // The chooser opens at the typed path, resolved like OnOK resolves it, or at the start folder
    // when nothing is typed.
    const QString start = typed.isEmpty() ? StartFolder() : FullPath(typed);
    if (m_songs.size() == 1)
        chosen = m_core.seams().files->SaveFile(this, ext, QStringLiteral("%1 files (*.%1)").arg(ext), start);
    else
        chosen = m_core.seams().files->Folder(this, Str(409), start);
    if (!chosen.isEmpty()) m_file->setText(chosen);
}

void CSaveSongDlg::OnOK() {
    ReadControls();
    auto& p = m_core.prompter();
    QString field = FullPath(m_file->text().trimmed());
    // An empty field, or one that does not resolve to an absolute path, is refused with string
    // 140.
    if (field.isEmpty() || !QDir::isAbsolutePath(field)) {
        p.Show(this, Str(140), Icon::Error, Buttons::Ok);
        return;
    }
    bool single = m_songs.size() == 1;
    QString folder, target;
    if (single) {
        QFileInfo info(field);
        // The typed type is replaced by the format's: "/m/song.wav" as MP3 becomes "/m/song.mp3",
        // "/m/Vol.2" becomes "/m/Vol.2.mp3", and the field shows the real target.
        const QString name = WithoutTypedType(info.fileName());
        // A trailing slash, an empty name or an existing folder cannot name the single file.
        if (field.endsWith(QLatin1Char('/')) || name.isEmpty() || info.isDir()) {
            p.Show(this, Str(140), Icon::Error, Buttons::Ok);
            return;
        }
        folder = info.absolutePath();
        target = folder + QLatin1Char('/') + name + QLatin1Char('.') + QString::fromUtf8(kFormats[m_format].extension);
        m_file->setText(target);
    } else {
        // For several songs the field names the folder itself.
        folder = QDir::cleanPath(field);
    }
    // mkpath creates any missing folders and succeeds where the folder already exists.
    if (!QDir().mkpath(folder)) {
        p.Show(this, Str(140), Icon::Error, Buttons::Ok);
        return;
    }
    std::unique_ptr<KeptAside> kept;
    if (single) {
        // The existing file is moved aside, not deleted, so a stopped or failed save can bring it
        // back.
        if (QFileInfo::exists(target)) {
            QString question = QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(target);
            if (p.Show(this, question, Icon::Question, Buttons::YesNo) != Answer::Yes) return;
            kept = std::make_unique<KeptAside>(target);
            if (!kept->MoveAside()) {
                kept.reset();
                p.Show(this, QStringLiteral("%1 cannot be replaced.").arg(target), Icon::Error, Buttons::Ok);
                return;
            }
        }
        QFile probe(target);
        // NewOnly fails where a file exists, so the probe shows both that the name is free after
        // the move and that it can be written; the probe is removed before encoding. kept.reset()
        // restores the original before the message.
        if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            QString reason = probe.errorString().left(1024);
            kept.reset();
            p.Show(this, reason, Icon::Error, Buttons::Ok);
            return;
        }
        probe.close();
        probe.remove();
    } else if (!QFileInfo(folder).isWritable()) {
        p.Show(this, QStringLiteral("%1 cannot be written to.").arg(folder), Icon::Error, Buttons::Ok);
        return;
    }
    bool okCbr = false, okMin = false, okMax = false;
    // A text that is not a number gives 0.
    m_cbr = m_cbrText.toUInt(&okCbr);
    m_min = m_minText.toUInt(&okMin);
    m_max = m_maxText.toUInt(&okMax);
    // Only VBR needs min ≤ max, e.g. min 256 with max 128 is refused with string 149.
    if (m_vbr && m_max < m_min) {
        p.Show(this, Str(149), Icon::Error, Buttons::Ok);
        return;
    }
    // Refused at once while the service does not answer: each song's tag
    // would be a call that waits for its time-out.
    if (!m_core.controller || m_core.Refuse(this)) return;
    // Tags (their setters' results do not stop the save).
    auto set = [](ID3* tag, HRESULT (ID3::*setter)(BSTR), const QString& text) {
        plat::Bstr b(text.toStdU16String());
        (tag->*setter)(b);
    };
    for (const auto& song : m_songs) {
        plat::ComPtr<ID3> tag;
        // A song whose tag cannot be had keeps its tags and is still saved.
        if (FAILED(song->GetID3Tag(tag.ReleaseAndGetAddressOf())) || !tag) continue;
        set(tag.Get(), &ID3::SetAlbum, m_album->text());
        set(tag.Get(), &ID3::SetArtist, m_artist->text());
        set(tag.Get(), &ID3::SetGenre, m_genre->currentText());
        if (single) set(tag.Get(), &ID3::SetTitle, m_title->text());
    }
    plat::ComPtr<IAudioEncoder> encoder;
    HRESULT hr = m_core.controller->CreateNewEncoder(encoder.ReleaseAndGetAddressOf(), kFormats[m_format].type);
    if (FAILED(hr) || !encoder) {
        // A call that succeeds without an encoder is reported as E_POINTER.
        m_core.ShowControllerErrors(this, "CreateNewEncoder", FAILED(hr) ? hr : E_POINTER);
        return;
    }
    if (m_vbr)
        encoder->SetMinMaxBitrates(m_min, m_max);
    else
        encoder->SetConstantBitrate(m_cbr);
    encoder->DeleteSilenceStartEnd(m_deleteSilence);
    encoder->LowVolumeStartEnd(m_lowVolume);

    // The progress dialog runs modally and does the saving with this encoder; its result is kept
    // for SaveSelections.
    CSaveSongProgressDlg progress(m_core, this);
    progress.SetEncoder(encoder.Get());
    if (single)
        progress.SetSingle(m_songs.front().Get(), target);
    else
        progress.SetGroup(m_songs, folder);
    const int ended = progress.exec();
    m_saveResult = progress.SaveResult();
    // Not accepted: returning destroys kept, which restores the original.
    if (ended != QDialog::Accepted) {
        // Stopped, nothing published: the kept file comes back. A service
        // that did not answer the stop in time is said to.
        if (IsTransportFailure(m_saveResult)) m_core.ShowControllerErrors(this, "StopSave", m_saveResult);
        return;
    }
    // The folder is remembered only for a fully successful save; other results still accept, so
    // SaveSelections can report them.
    if (m_saveResult == S_OK) LastFolder() = folder;
    // On a failed save the original is restored by reset; where the save left a file, it goes to
    // the "(original)" name.
    if (kept && m_saveResult == S_OK) kept->Drop();
    kept.reset();
    accept();
}

void SaveSelections(AppCore& core, QWidget* parent, ISettings* settings, const std::vector<plat::ComPtr<ISong>>& songs) {
    if (!core.controller) {
        core.ShowInternalError(parent);
        return;
    }
    auto& c = core.controller;
    // The stretches stay protected until the command ends, on every path.
    struct Protected {
        IAudioController* controller;
        std::vector<std::pair<ULONGLONG, ULONGLONG>> ranges;
        ~Protected() {
            for (auto [left, right] : ranges) controller->ResetUndeletableRange(left, right);
        }
    } guard{c.Get(), {}};
    for (const auto& song : songs) {
        ULONG left = 0, right = 0;
        HRESULT hr = song->GetBorders(&left, &right);
        if (FAILED(hr)) {
            core.ShowControllerErrors(parent, "GetBorders", hr);
            return;
        }
        c->SetUndeletableRange(left, right);
        guard.ranges.emplace_back(left, right);
    }
    LONG low = 0, silence = 0;
    UINT format = 0, type = 0, cbr = 0, vmin = 0, vmax = 0;
    auto ok = [&](HRESULT hr, const char* call) {
        if (SUCCEEDED(hr)) return true;
        core.ShowControllerErrors(parent, call, hr);
        return false;
    };
    // The || chain stops at the first failing read, reports that call and returns; the guard then
    // resets the ranges.
    if (!ok(settings->GetLowVolumeStartEndState(&low), "GetLowVolumeStartEndState") ||
        !ok(settings->GetDeleteSilenceStartEndState(&silence), "GetDeleteSilenceStartEndState") ||
        !ok(settings->GetAudioFormat(&format), "GetAudioFormat") || !ok(settings->GetBitrateType(&type), "GetBitrateType") ||
        !ok(settings->GetCBR(&cbr), "GetCBR") || !ok(settings->GetVBR(&vmin, &vmax), "GetVBR"))
        return;
    // The setters run before exec, so Prepare, on first show, pushes these values into the
    // controls.
    auto dialog = std::make_unique<CSaveSongDlg>(core, songs, parent);
    dialog->SetLowVolume(low != 0);
    dialog->SetDeleteSilence(silence != 0);
    dialog->SetFormat(format);
    dialog->SetBitrateType(type);
    dialog->SetCBR(cbr);
    dialog->SetVBRMin(vmin);
    dialog->SetVBRMax(vmax);
    // A cancelled dialog stores nothing.
    if (dialog->exec() != QDialog::Accepted) return;
    // The save's own result comes first: the choices stored after it fail
    // too when the service has gone, and must not hide it.
    if (const HRESULT saved = dialog->SaveResult(); saved != S_OK) {
        if (IsTransportFailure(saved))
            core.prompter().Show(parent, CallFailedText("Save", saved), Icon::Error, Buttons::Ok);
        core.ShowControllerErrors(parent, "Save", saved);
        if (IsTransportFailure(saved)) return;
    }
    // Stores the dialog's final choices and saves the settings; the chain stops at the first
    // failure and reports it.
    if (!ok(settings->SetLowVolumeStartEndState(dialog->LowVolume()), "SetLowVolumeStartEndState") ||
        !ok(settings->SetDeleteSilenceStartEndState(dialog->DeleteSilence()), "SetDeleteSilenceStartEndState") ||
        !ok(settings->SetAudioFormat(dialog->Format()), "SetAudioFormat") ||
        !ok(settings->SetBitrateType(dialog->BitrateType()), "SetBitrateType") ||
        !ok(settings->SetCBR(dialog->CBR()), "SetCBR") ||
        !ok(settings->SetVBR(dialog->VBRMin(), dialog->VBRMax()), "SetVBR") ||
        !ok(settings->SaveSettings(), "SaveSettings"))
        return;
}

}  // namespace parvane
