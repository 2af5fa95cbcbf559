/*
 * Builds the main skinned window, sends its button commands to the service's controller, and
 * mirrors the service's state from poll snapshots and events. Init queries the interfaces and
 * handles registration and the default device. It then reads the first positions, connects the
 * event sink, initialises the playlist and restores the layout, and only then creates the poll
 * worker and starts the 100 ms timer. PollTick either requests a snapshot or reports an overdue
 * one, and ApplySnapshot feeds AppCore's outage judgement and redraws only what changed. Commands
 * pass through Ready and Ok, so an empty controller ends the window and a failed call is reported
 * through AppCore. End keeps only the first exit code and passes it to onEnd.
 */
#include "desktop/app/CParvaneDlg.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <climits>

#include "desktop/app/BackgroundCall.h"
#include "desktop/app/CPlayListDlg.h"
#include "desktop/app/CPlayPositionDialog.h"
#include "desktop/app/KCacheLoadingProgress.h"
#include "desktop/app/Strings.h"
#include "desktop/controls/CShowTime.h"
#include "desktop/controls/KButton.h"
#include "desktop/controls/KButtonSkin.h"
#include "desktop/controls/KScrollButtonSkin.h"
#include "desktop/controls/KShowPercentsCtrl.h"
#include "desktop/controls/KSkinManifest.h"
#include "desktop/controls/KSkinMetrics.h"
#include "desktop/controls/KSkinResources.h"
#include "desktop/controls/KTabOrder.h"
#include "desktop/controls/KWndSkin.h"
#include "platform/com/Bstr.h"
#include "service/foundation/ByteTime.h"
#include "service/foundation/KTimecode.h"

namespace parvane {

namespace {

// Fullness strip, in client pixels.
constexpr int kStripLeft = 102;
// This is the width of both the strip and the slider's travel (Attach below). StripJump divides by
// it.
constexpr int kStripWidth = 335;
// Clicks between these rows, within the strip's width, jump the play position. paintEvent draws
// the bar on row 146 between them.
constexpr int kStripTop = 142;
constexpr int kStripBottom = 150;

// One row of kButtons gives the control id that Command dispatches on, the first tooltip text, and
// the bitmap list passed to InitSkinButton with its count. Eight bitmaps give two faces, which
// SetFace chooses with base 0 or 4.
struct ButtonSpec {
    int id;
    const char* text;
    std::vector<int> bitmaps;
};

// The buttons of the window: their texts and skin bitmaps (four per face).
const ButtonSpec kButtons[] = {
    {1001, "Play", {531, 532, 533, 534, 535, 536, 537, 538}},
    {1000, "Start record", {523, 524, 525, 526, 527, 528, 529, 530}},
    {1004, "Switch to a live mode", {196, 197, 198, 199}},
    {1005, "Skip 30 seconds", {179, 180, 181, 182}},
    {1006, "Back 30 seconds", {183, 184, 185, 186}},
    {1007, "Skip 5 seconds", {175, 176, 177, 178}},
    {1008, "Back 5 seconds", {171, 172, 173, 174}},
    {1107, "Enable record from Playback Device", {412, 412, 412, 412, 411, 411, 411, 411}},
    {1108, "Enable record from Recording Device", {414, 414, 414, 414, 413, 413, 413, 413}},
    {1012, "Allways On Top", {236, 237, 237, 239}},
    {1013, "View and change settings", {247, 248, 249, 250}},
    {1014, "Start a new recording", {240, 241, 242, 243}},
    {1015, "PlayList", {520, 521, 521, 522, 519, 519, 519, 518}},
    {1011, "Radio", {515, 516, 516, 517, 514, 514, 514, 513}},
    {1119, "Fine position", {415, 416, 417, 418}},
    {1077, "Help", {244, 245, 246, 244}},
    {1076, "Minimize", {255, 256, 257, 255}},
    {1075, "Close", {259, 260, 261, 259}},
};

// The indicators and their state bitmaps.
const std::pair<int, std::vector<int>> kIndicators[] = {
    {1063, {155, 156}},
    {1064, {158, 157}},
    {1065, {159, 160}},
    {1066, {312, 313, 314, 315, 316, 317, 318, 319, 320, 311}},
    {1080, {310}},
};

// A control's place on the skin: the skin's own, else a fallback.
QRect ControlRect(int id, const QRect& fallback) {
    // An empty rectangle means the skin does not place this control.
    QRect r = KSkinManifest::MainControlRect(id);
    return r.isEmpty() ? fallback : r;
}


QSize ScreenSize() {
    // Falls back to 1024x768 when Qt reports no primary screen.
    if (QScreen* s = QGuiApplication::primaryScreen()) return s->geometry().size();
    return QSize(1024, 768);
}

}  // namespace

QSize MainSkinSize() {
    // Bitmap 510 is also the window's own skin (see the constructor). When its size is empty, the
    // window is 470x190.
    QSize size = KSkinManifest::BitmapSize(510);
    return size.isEmpty() ? QSize(470, 190) : size;
}

QRect CheckMainRect(const QRect& stored, const QSize& screen, const QSize& skin) {
    QPoint corner;
    // The stored corner is kept only for a non-empty rectangle lying wholly on screen.
    bool keep = stored.width() > 0 && stored.height() > 0 && stored.left() >= 0 && stored.top() >= 0 &&
                stored.left() + stored.width() <= screen.width() && stored.top() + stored.height() <= screen.height();
    if (keep)
        corner = stored.topLeft();
    else
        corner = QPoint(screen.width() / 2 - skin.width() / 2, screen.height() / 2 - skin.height() / 2);
    // The size always comes from the skin, never from the stored rectangle. With screen 1024x768
    // and skin 470x190, a rejected or empty rectangle (Init passes QRect()) is centred at (277,
    // 289).
    return QRect(corner, skin);
}

LONGLONG StripJump(int x, ULONG cacheMs) {
    // Clicks left or right of the strip clamp to its ends, giving 0 or the whole cache.
    LONGLONG offset = std::clamp(x - kStripLeft, 0, kStripWidth);
    // The product is 64-bit because 335 times a ULONG cache length overflows 32 bits.
    LONGLONG product = offset * LONGLONG(cacheMs);
    LONGLONG q = product / kStripWidth;
    // The result is rounded to nearest: x = 202 and cacheMs = 60000 give offset 100 and product
    // 6,000,000, so 17910 remainder 150. Since 150 is not above 167, the result stays 17910.
    if (product % kStripWidth > kStripWidth / 2) ++q;
    return q;
}

QString WarningText(int stringId, UINT minutes) {
    // The string is a printf format taking the minutes as an int.
    QString text = QString::asprintf(Str(stringId).toUtf8().constData(), int(minutes));
    // Only counts above one get the plural s, so 0 and 1 stay singular.
    if (minutes > 1) text += QLatin1Char('s');
    return text;
}

CParvaneDlg::CParvaneDlg(AppCore& core, QWidget* parent) : QWidget(parent), m_core(core) {
    setWindowTitle(QStringLiteral("Tonquil"));
    setWindowFlag(Qt::FramelessWindowHint);
    // The window's shape is built from the skin bitmap, with kSkinKeyColour as the colour left
    // out.
    m_skin.AddBitmapResource(510, KDialogSkin::kBuildRegion, kSkinKeyColour);
    setFixedSize(MainSkinSize());
    m_skin.SelectState(0);
    BuildControls();
    GetSkinBitmaps().SetMainWindow(this);
    m_notices = std::make_unique<Notices>(2000, 5);
    // These three callbacks capture this; the destructor clears them before the window goes.
    m_core.notice = [this](const QString& text) { m_notices->Show(text); };
    // The outage is said for as long as it lasts; once the service answers
    // again, the windows show what it holds now (a settings update or a
    // command it did not answer in time may have changed it since).
    m_core.outageNotice = [this](bool on) {
        if (on)
            m_notices->ShowLasting(QString::fromUtf8(kNotAnswering));
        else
            m_notices->EndLasting();
    };
    // The settings are reread first, then the calls that may have run late are named.
    m_core.onAnsweringAgain = [this](const QStringList& late) {
        RereadSettings();
        if (!late.isEmpty()) m_core.Notice(this, QString::fromUtf8(kLateCalls).arg(late.join(QStringLiteral(", "))));
    };
    // The timer is only started at the end of a successful Init.
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, [this] { PollTick(); });
}

// The timer, watchdog and poll worker are stopped before the sink is closed and the advice
// dropped. Only then are the core's callbacks cleared and the playlist, owned through a raw
// pointer, deleted.
CParvaneDlg::~CParvaneDlg() {
    m_timer.stop();
    if (m_watchdog) m_watchdog->Stop();
    if (m_poll) m_poll->Stop();
    if (m_sink) m_sink->Close();
    m_advice.Reset();
    m_core.notice = nullptr;
    m_core.outageNotice = nullptr;
    m_core.onAnsweringAgain = nullptr;
    delete m_playlist;
}

void CParvaneDlg::BuildControls() {
    // Each skinned control takes the place of a placeholder with its id.
    auto placeholder = [this](int id, const QRect& rect) {
        auto* item = new QWidget(this);
        item->setProperty(kControlIdProperty, id);
        item->setGeometry(rect);
        return item;
    };
    // Buttons the skin does not place are lined up on row 150, 26 pixels apart, starting at x =
    // 10.
    int x = 10;
    for (const auto& spec : kButtons) {
        placeholder(spec.id, ControlRect(spec.id, QRect(x, 150, 24, 24)));
        x += 26;
        auto* button = new KButtonSkin(this);
        button->setObjectName(QString::number(spec.id));
        InitSkinButton(this, *button, spec.id, spec.bitmaps.data(), int(spec.bitmaps.size()));
        button->SetText(QString::fromUtf8(spec.text));
        // Every button's command, and the slider's below, arrives in Command with the control's
        // id.
        connect(button, &KWndSkin::command, this, [this](int id) { Command(id); });
        m_buttons[spec.id] = button;
    }
    m_buttons[1012]->SetStyle(KButton::kStyleLatching);
    // These starting faces are replaced by the first snapshot, since RestoreLayout marks every
    // face unknown.
    SetFace(1001, 0, 107);
    SetFace(1000, 0, 109);
    SetFace(1015, 0, 1123);
    SetFace(1011, 0, 360);
    // Indicators let mouse clicks through to the window, so a click on them can start a drag or
    // hit the strip. Their "state" property is kept in step with SelectState by SetIndicator.
    for (const auto& [id, bitmaps] : kIndicators) {
        auto* indicator = new KWndSkin(this);
        indicator->setObjectName(QString::number(id));
        indicator->setGeometry(ControlRect(id, QRect(10, 10, 20, 14)));
        for (int bitmap : bitmaps) indicator->AddBitmapResource(bitmap, 0, kSkinKeyColour);
        indicator->SelectState(0);
        indicator->setProperty("state", 0);
        indicator->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_indicators[id] = indicator;
    }
    // The digit displays: the play position, the cache's fullness as time and in per cent.
    auto pixmaps = [](std::initializer_list<int> ids) {
        std::vector<QPixmap> out;
        for (int id : ids) out.push_back(QPixmap::fromImage(LoadSkinBitmap(id)));
        return out;
    };
    // This one digit set is shared by the 1052 time display and the per-cent display.
    const std::vector<QPixmap> fullnessDigits = pixmaps({298, 299, 301, 302, 303, 304, 305, 306, 307, 297});
    for (int id : {1051, 1052}) {
        auto* time = new CShowTime(this);
        time->setObjectName(QString::number(id));
        time->setGeometry(ControlRect(id, QRect(20, 40, 110, 20)));
        // Display 1051 has its own eleven bitmaps; 1052 takes the fullness digits with bitmap 308
        // added after them.
        std::vector<QPixmap> digits =
            id == 1051 ? pixmaps({143, 141, 142, 144, 145, 146, 147, 148, 150, 152, 153}) : fullnessDigits;
        if (id == 1052) digits.push_back(QPixmap::fromImage(LoadSkinBitmap(308)));
        time->SetBitmaps(std::move(digits));
        time->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_times[id] = time;
    }
    m_percent = new KShowPercentsCtrl(this);
    m_percent->setObjectName(QStringLiteral("1053"));
    m_percent->setGeometry(ControlRect(1053, QRect(380, 40, 24, 14)));
    m_percent->SetBitmaps(fullnessDigits);
    m_percent->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholder(1081, ControlRect(1081, QRect(kStripLeft, 122, 10, 14)));
    m_slider = new KScrollButtonSkin(this);
    m_slider->setObjectName(QStringLiteral("1081"));
    const int thumb[] = {326, 327, 325};
    InitSkinButton(this, *m_slider, 1081, thumb, 3);
    // The slider's travel in pixels equals the strip's width.
    m_slider->Attach(kStripWidth);
    connect(m_slider, &KWndSkin::command, this, [this](int id) { Command(id); });
    // Names for screen readers: the displays say what they show, their value is the figure.
    m_times[1051]->setAccessibleName(QStringLiteral("Play position"));
    m_times[1052]->setAccessibleName(QStringLiteral("Cache used"));
    m_percent->setAccessibleName(QStringLiteral("Cache used in per cent"));
    // Called last, once every control exists, so that each is in the order.
    SetTabOrderByPlace(this);
}

void CParvaneDlg::Command(int id) {
    switch (id) {
    case 1001: OnPlayPause(); break;
    case 1000: OnRecordStop(); break;
    case 1004: OnLive(); break;
    // Jumps are signed millisecond offsets from the current play position (posCurrent in OnJump).
    case 1006: OnJump(-30000); break;
    case 1008: OnJump(-5000); break;
    case 1007: OnJump(5000); break;
    case 1005: OnJump(30000); break;
    case 1014: OnNewRecording(); break;
    case 1107:
    case 1108: OnSourceToggle(id); break;
    case 1012: OnAlwaysOnTop(); break;
    case 1015: OnPlayListToggle(); break;
    case 1011: OnRadioToggle(); break;
    case 1119: OnFinePosition(); break;
    case 1076: OnMinimize(); break;
    case 1075: Shutdown(); break;
    case 1013:
        // The sheet is filled from the service: while it does not answer, the
        // button is refused at once as every other command is, rather than
        // freezing the window for a time-out and then showing nothing.
        if (Ready() && m_core.seams().hooks.settings) m_core.seams().hooks.settings(this);
        break;
    case 1077:
        if (m_core.seams().hooks.help) m_core.seams().hooks.help(this);
        break;
    // Sent by the slider when the user lets go of its thumb.
    case KScrollButtonSkin::kReleasedCommand: OnSliderReleased(); break;
    default: break;
    }
}

KButtonSkin* CParvaneDlg::Button(int id) const {
    // Unlike m_buttons[id] in SetFace, this lookup adds no entry for an unknown id.
    auto it = m_buttons.find(id);
    return it == m_buttons.end() ? nullptr : it->second;
}

KWndSkin* CParvaneDlg::Indicator(int id) const {
    auto it = m_indicators.find(id);
    return it == m_indicators.end() ? nullptr : it->second;
}

QString CParvaneDlg::DisplayText(int id) const {
    // 1053 is the per-cent display. Other ids are looked up among the time displays, with an empty
    // string for an unknown id.
    if (id == 1053) return m_percent->Text();
    auto it = m_times.find(id);
    return it == m_times.end() ? QString() : it->second->Text();
}

void CParvaneDlg::SetTimeDisplay(int id, ULONG ms) {
    KTimecode tc;
    // The displays take a timecode, so milliseconds are converted here first.
    tc.FromMilliseconds(ms);
    m_times[id]->SetTime(tc);
}
void CParvaneDlg::SetFace(int id, int base, int tooltipId) {
    KButtonSkin* button = m_buttons[id];
    // Base 0 or 4 chooses the face among a button's bitmaps, and the tooltip is set from the
    // string table.
    button->SetBitmapIndex(base);
    button->SetText(Str(tooltipId));
}

void CParvaneDlg::SetIndicator(int id, int state) {
    m_indicators[id]->SelectState(state);
    m_indicators[id]->setProperty("state", state);
}

void CParvaneDlg::End(int code) {
    // Only the first call counts, so later ends from nested failures do not change the code or
    // call onEnd again.
    if (m_endCode >= 0) return;
    m_endCode = code;
    // The timer is stopped so that no further poll is requested after the end.
    m_timer.stop();
    // Code 2 hides the window at once; code 0 leaves hiding to the caller (Shutdown hides before
    // ending).
    if (code == 2) hide();
    if (onEnd) onEnd(code);
}

bool CParvaneDlg::Ready() {
    // An empty controller is an internal error that ends the window. Otherwise Refuse decides, and
    // announces the first refusal of an outage.
    if (!m_core.controller) {
        m_core.ShowInternalError(this);
        End(2);
        return false;
    }
    return !m_core.Refuse(this);
}

bool CParvaneDlg::Ok(HRESULT hr, const char* call) {
    if (SUCCEEDED(hr)) return true;
    // ShowControllerErrors also turns a transport failure into the not-answering state.
    m_core.ShowControllerErrors(this, call, hr);
    return false;
}

bool CParvaneDlg::QueryControllerInterfaces() {
    auto& c = m_core.controller;
    // The chain stops at the first interface that cannot be obtained.
    bool ok = c && SUCCEEDED(c.As(&m_settings)) && SUCCEEDED(c.As(&m_audio)) && SUCCEEDED(c.As(&m_capture));
    if (!ok) {
        m_core.prompter().Show(this, Str(112), Icon::Error, Buttons::Ok);
        End(2);
    }
    return ok;
}

bool CParvaneDlg::CheckAudioDevice() {
    plat::Bstr name;
    HRESULT hr = m_audio->GetDefaultDevice(name.Out());
    // Only a failed query of the default device stops Init.
    if (!Ok(hr, "GetDefaultDevice")) return false;
    if (plat::BstrToUtf8(name).find("Tonquil Audio") != std::string::npos) return true;
    // A device whose name lacks the expected text only prompts: the user may switch the default
    // playback device, and a failed switch is reported. Either way Init goes on.
    if (m_core.prompter().Show(this, Str(150), Icon::Question, Buttons::YesNo) == Answer::Yes && m_core.seams().sound &&
        !m_core.seams().sound->MakeDefaultPlayback(QStringLiteral("Tonquil Audio")))
        m_core.prompter().Show(this, QString::fromUtf8(kDefaultOutputFailed), Icon::Error, Buttons::Ok);
    return true;
}

bool CParvaneDlg::Init() {
    if (!QueryControllerInterfaces()) return false;
    if (m_core.seams().link)
        m_watchdog = std::make_unique<Watchdog>(m_core.seams().link, m_core.seams().watchdogPeriodMs, [this] {
            // The request is queued to the window, so ForceExit runs in the window's thread
            // whichever thread the watchdog calls from.
            QMetaObject::invokeMethod(this, [this] { ForceExit(); }, Qt::QueuedConnection);
        });
    m_playlist = new CPlayListDlg(m_core, this);
    // When the playlist hides itself, the flag and the button's face are reset to closed.
    m_playlist->onHidden = [this] {
        m_playlistOpen = false;
        SetFace(1015, 0, 1123);
    };
    m_playlist->onCloseRequest = [this] { Shutdown(); };
    m_playlist->onEnd = [this](int code) { End(code); };
    m_playlist->onStuck = [this](bool stuck) { m_playlistStuck = stuck; };

    // The window has a place before any dialog centres on it (the stored
    // place is taken later, with the rest of the layout).
    setGeometry(CheckMainRect(QRect(), ScreenSize(), MainSkinSize()));

    // The sign-up form while the program is not registered.
    LONG registered = 1;
    // A failed read of the registration ends the window.
    if (!Ok(m_settings->GetRegistered(&registered), "GetRegistered")) {
        End(2);
        return false;
    }
    // The sign-up hook is only asked while unregistered. When it returns true, the new state is
    // written and saved, and failing either ends the window.
    if (!registered && m_core.seams().hooks.signUp && m_core.seams().hooks.signUp(this)) {
        if (!Ok(m_settings->SetRegistered(1), "SetRegistered") || !Ok(m_settings->SaveSettings(), "SaveSettings")) {
            End(2);
            return false;
        }
    }
    // Nothing of the window is shown before the device check has passed.
    if (!CheckAudioDevice()) {
        End(2);
        return false;
    }
    // A hook that returns false ends start-up.
    if (m_core.seams().hooks.updateAtStart && !m_core.seams().hooks.updateAtStart(this, m_settings.Get())) {
        End(2);
        return false;
    }

    ULONG startRead = 0, record = 0, play = 0, cacheSize = 0, timeFull = 0;
    BYTE percent = 0;
    auto& c = m_core.controller;
    if (!Ok(c->GetStartReadPos(&startRead), "GetStartReadPos") || !Ok(c->GetRecordPosition(&record), "GetRecordPosition") ||
        !Ok(c->GetPlayPosition(&play), "GetPlayPosition") || !Ok(m_settings->GetCacheSize(&cacheSize), "GetCacheSize") ||
        !Ok(c->GetTimeFullness(&timeFull), "GetTimeFullness") ||
        !Ok(c->GetPercentFullness(&percent), "GetPercentFullness")) {
        End(2);
        return false;
    }
    // The slider covers the whole cache. Its bounds run from the readable start to the recorded
    // end, and its value is the play position's distance from the start, capped at that span.
    m_slider->SetRange(cacheSize);
    const LONGLONG span = CachedSpan(startRead, record);
    m_slider->SetBounds(startRead, startRead + span);
    m_slider->SetValue(std::min(CachedSpan(startRead, play), span));
    SetTimeDisplay(1051, play);
    SetTimeDisplay(1052, timeFull);
    // The value is capped at 99, as ApplySnapshot does.
    m_percent->SetPercent(std::min<int>(percent, 99));

    // The sink is connected before the list is read: a song found or cleaned
    // up meanwhile comes as an event after it (the rows take an event for a
    // song they already show, or no longer hold, as it is).
    m_sink = ControllerEventSink::CreateInstance(this, [this](const ControllerEvent& e) { OnEvent(e); });
    if (!Ok(m_advice.Connect(m_core.controller.Get(), DIID__IAudioControllerEvents, m_sink.Get()), "Advise")) {
        End(2);
        return false;
    }
    // The playlist reads its list only after the sink is connected.
    if (!m_playlist->Init()) {
        End(2);
        return false;
    }
    if (!RestoreLayout()) {
        End(2);
        return false;
    }
    // The poll worker is created last, after the layout is restored, and the timer that drives it
    // starts next.
    m_poll = std::make_unique<PollWorker>(m_core.controller, this, [this](const Snapshot& s) { ApplySnapshot(s); });
    m_timer.start();
    return true;
}

void CParvaneDlg::RefreshSourceToggles() {
    LONG play = 0, rec = 0;
    // A failed read leaves both toggles' faces as they were.
    if (!Ok(m_settings->GetWriteFromPlayDeviceState(&play), "GetWriteFromPlayDeviceState")) return;
    if (!Ok(m_settings->GetWriteFromRecordDeviceState(&rec), "GetWriteFromRecordDeviceState")) return;
    ShowSourceToggle(1107, play != 0);
    ShowSourceToggle(1108, rec != 0);
}

void CParvaneDlg::RereadSettings() {
    // Nothing is asked of the service after the end, after a forced end, or before Init obtained
    // the settings interface.
    if (!m_settings || m_core.forced || m_endCode >= 0) return;
    ULONG cacheSize = 0;
    if (!Ok(m_settings->GetCacheSize(&cacheSize), "GetCacheSize")) return;
    m_slider->SetRange(cacheSize);
    RefreshSourceToggles();
}

void CParvaneDlg::ShowSourceToggle(int id, bool on) {
    // A source that is on shows face base 0, one that is off shows base 4, each with its own
    // tooltip.
    if (id == 1107)
        SetFace(1107, on ? 0 : 4, on ? 345 : 346);
    else
        SetFace(1108, on ? 0 : 4, on ? 347 : 348);
}

bool CParvaneDlg::RestoreLayout() {
    RefreshSourceToggles();
    LONG top = 0;
    if (!Ok(m_settings->GetAlwaysOnTopState(&top), "GetAlwaysOnTopState")) return false;
    if (top) {
        m_alwaysOnTop = true;
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    LONG l = 0, t = 0, r = 0, b = 0;
    if (!Ok(m_settings->GetMainRect(&l, &t, &r, &b), "GetMainRect")) return false;
    const QSize screen = ScreenSize();
    // Stored right and bottom are exclusive, while QRect's two-point form is inclusive, hence the
    // minus one. StoreWindowRects adds it back, so l = 10 and r = 480 give width 470.
    QRect stored(QPoint(l, t), QPoint(r - 1, b - 1));
    setGeometry(CheckMainRect(stored, screen, MainSkinSize()));

    LONG radioOpen = 0, radioStick = 0, listOpen = 0, listStick = 0, mainOpen = 1;
    if (!Ok(m_settings->GetOpenRadio(&radioOpen), "GetOpenRadio") ||
        !Ok(m_settings->GetStickRadio(&radioStick), "GetStickRadio"))
        return false;
    m_radioStuck = radioStick != 0;
    // The flag is stored inverted because OnRadioToggle flips it: a stored "open" of 1 becomes
    // false here and true after the toggle, which also tells the radio hook.
    m_radioOpen = radioOpen == 0;
    OnRadioToggle();
    if (!Ok(m_settings->GetPlayListRect(&l, &t, &r, &b), "GetPlayListRect")) return false;
    QRect listRect(QPoint(l, t), QPoint(r - 1, b - 1));
    // A stored list rectangle smaller than 200 pixels either way, or reaching off screen, is
    // replaced by the skin's list size placed right of the main window.
    if (listRect.width() < 200 || listRect.height() < 200 || listRect.left() < 0 || listRect.top() < 0 ||
        listRect.right() > screen.width() || listRect.bottom() > screen.height())
        listRect = QRect(QPoint(geometry().right() + 1, geometry().top()), GetSkinBitmaps().m_listSize);
    m_playlist->setGeometry(listRect);
    if (!Ok(m_settings->GetOpenPlayList(&listOpen), "GetOpenPlayList") ||
        !Ok(m_settings->GetStickPlayList(&listStick), "GetStickPlayList"))
        return false;
    m_playlistStuck = listStick != 0;
    // The same inversion as for the radio, so OnPlayListToggle ends with the stored state and
    // shows the list only if the main window is visible.
    m_playlistOpen = listOpen == 0;
    OnPlayListToggle();
    if (!Ok(m_settings->GetOpenMain(&mainOpen), "GetOpenMain")) return false;
    m_mainOpen = mainOpen != 0;
    // Every face is refreshed by the first poll: the flags start unknown.
    m_playFace = m_recFace = m_liveInd = m_recInd = m_fullInd = m_meter = -1;
    return true;
}

void CParvaneDlg::PollTick() {
    // Ticks do nothing while cache loading has paused polling, before Init created the worker, or
    // after the end.
    if (!m_pollAllowed || !m_poll || m_endCode >= 0) return;
    if (m_poll->InFlight()) {
        // While a poll stays unanswered past notAnsweringMs, every tick reports it overdue, and no
        // second poll is sent.
        if (m_poll->InFlightFor().count() > m_core.seams().notAnsweringMs) m_core.PollOverdue();
        return;
    }
    m_poll->Request();
}

void CParvaneDlg::ApplySnapshot(const Snapshot& s) {
    // While the cache loads the window stays as it was; the first poll after
    // the load shows the loaded cache.
    if (m_endCode >= 0 || m_core.forced || !m_pollAllowed) return;
    if (FAILED(s.hr)) {
        // A snapshot without a named failing call is reported as "poll".
        m_core.PollFailed(s.failedCall ? s.failedCall : "poll", s.hr);
        return;
    }
    // The start time lets AppCore ignore answers to polls sent before the outage began.
    m_core.PollAnswered(s.started);
    // Commands.
    auto enable = [this](int id, bool on) {
        // Enabled states are only set when they change.
        if (m_buttons[id]->isEnabled() != on) m_buttons[id]->setEnabled(on);
    };
    enable(1004, s.commands & _ecLive);
    // When the service offers Play, the button shows face 0 and Play is sent by OnPlayPause. When
    // it offers Pause, the button shows face 4 and m_playFace becomes 0, so the next press sends
    // Pause.
    if ((s.commands & _ecPlay) && m_playFace != 1) {
        m_playFace = 1;
        SetFace(1001, 0, 107);
    } else if ((s.commands & _ecPause) && m_playFace != 0) {
        m_playFace = 0;
        SetFace(1001, 4, 108);
    }
    // The same rule for the record button: m_recFace 0 means Stop is offered and OnRecordStop
    // sends StopRecord.
    if ((s.commands & _ecRec) && m_recFace != 1) {
        m_recFace = 1;
        SetFace(1000, 0, 109);
    } else if ((s.commands & _ecStop) && m_recFace != 0) {
        m_recFace = 0;
        SetFace(1000, 4, 110);
    }
    enable(1007, s.commands & _ecSkip);
    enable(1005, s.commands & _ecSkip);
    enable(1008, s.commands & _ecBack);
    enable(1006, s.commands & _ecBack);
    // State.
    int live = (s.state & _esReplay) && !(s.state & _esLive) ? 1 : 0;
    if (live != m_liveInd) SetIndicator(1063, m_liveInd = live);
    int rec = (s.state & _esRec) ? 1 : 0;
    if (rec != m_recInd) SetIndicator(1065, m_recInd = rec);
    int full = s.cacheFull ? 1 : 0;
    if (full != m_fullInd) SetIndicator(1064, m_fullInd = full);
    // Fullness.
    SetTimeDisplay(1052, s.timeFullness);
    BYTE percent = std::min<BYTE>(s.percent, 99);
    // The meter shows tenths: 57 per cent gives state 5, and the cap of 99 keeps it within the ten
    // bitmaps of 1066.
    if (percent / 10 != m_meter) SetIndicator(1066, m_meter = percent / 10);
    m_percent->SetPercent(percent);
    if (percent != m_lastPercent) {
        m_lastPercent = percent;
        // Only the strip is repainted, since paintEvent draws a bar of m_lastPercent * 335 / 100
        // pixels: 50 per cent gives 167.
        update(kStripLeft, kStripTop, kStripWidth, kStripBottom - kStripTop);
    }
    // Positions; a record position before the readable start is taken as the start.
    const LONGLONG span = CachedSpan(s.startRead, s.record);
    // The record position as the slider and the fine dialog see it, never before the readable
    // start.
    ULONG record = s.startRead + ULONG(span);
    SetTimeDisplay(1051, s.play);
    // An open fine-position dialog has its range kept current while it runs modal.
    if (m_fine) {
        m_fine->SetMaxPosition(record);
        m_fine->SetMinPosition(s.startRead);
    }
    // A thumb the user is dragging is not moved under them.
    if (!m_slider->IsDragging()) {
        m_slider->SetBounds(s.startRead, s.startRead + span);
        m_slider->SetValue(std::min(CachedSpan(s.startRead, s.play), span));
    }
    if (m_playlist) m_playlist->ApplyPosition(s.play);
}

void CParvaneDlg::OnEvent(const ControllerEvent& e) {
    // Events after the end or a forced end are ignored.
    if (m_endCode >= 0 || m_core.forced) return;
    switch (e.kind) {
    case ControllerEvent::CacheAlmostFull:
        m_core.Notice(this, WarningText(131, e.value));
        break;
    case ControllerEvent::DiskAlmostFull:
        m_core.Notice(this, WarningText(143, e.value));
        break;
    case ControllerEvent::DiskFull:
        if (!m_core.controller) {
            m_core.ShowInternalError(this);
            End(2);
        } else if (Ok(m_core.controller->StopRecord(), "StopRecord")) {
            m_core.Notice(this, Str(142));
        }
        break;
    case ControllerEvent::CacheLoading:
        StartCacheLoading();
        break;
    case ControllerEvent::CacheLoaded:
        EndCacheLoading(e.value);
        break;
    default:
        // Every event kind not handled here goes to the playlist.
        if (m_playlist) m_playlist->OnEvent(e);
        break;
    }
}

void CParvaneDlg::StartCacheLoading() {
    // The poll runs on its own thread: stop new ticks; one in flight only
    // delivers a snapshot that the paused window ignores until resumed.
    m_pollAllowed = false;
    // A progress window left from an earlier load is replaced.
    delete m_loading;
    m_loading = new KCacheLoadingProgress(this);
    m_loading->setModal(true);
    m_loading->show();
}

// When size is 0, the slider's range stays as it was and no message is shown.
void CParvaneDlg::EndCacheLoading(UINT size) {
    if (m_loading) {
        m_loading->setProperty("ending", true);
        m_loading->done(0);
    }
    // The next tick polls again and shows the loaded cache.
    m_pollAllowed = true;
    if (size != 0) {
        m_slider->SetRange(size);
        ULONG ms = size;
        // The size is split into hours, minutes, seconds and hundredths times ten: 3,723,450 ms
        // shows 1, 2, 3 and 450. The last millisecond digit is dropped, so 3,723,457 also shows
        // 450.
        m_core.prompter().Show(this,
                               QString::asprintf(Str(365).toUtf8().constData(), int(ms / 3600000),
                                                 int(ms / 60000 % 60), int(ms / 1000 % 60), int(ms / 10 % 100) * 10),
                               Icon::None, Buttons::Ok);
    }
}

void CParvaneDlg::OnPlayPause() {
    if (!Ready()) return;
    // An unknown face (-1, before the first snapshot) counts as Play.
    if (m_playFace != 0)
        Ok(m_core.controller->Play(), "Play");
    else
        Ok(m_core.controller->Pause(), "Pause");
}

void CParvaneDlg::OnRecordStop() {
    if (!Ready()) return;
    if (m_recFace != 0)
        Ok(m_core.controller->Record(), "Record");
    else
        Ok(m_core.controller->StopRecord(), "StopRecord");
}

void CParvaneDlg::OnLive() {
    if (Ready()) Ok(m_core.controller->Live(), "Live");
}

void CParvaneDlg::OnJump(LONGLONG ms) {
    if (!Ready()) return;
    // After a jump the playlist selects its song again from the list.
    if (Ok(m_core.controller->SetPlayPosition(ms, posCurrent), "SetPlayPosition") && m_playlist)
        m_playlist->SelectSong(CPlayListDlg::kFromList);
}

void CParvaneDlg::OnNewRecording() {
    if (!Ready()) return;
    if (m_core.prompter().Show(this, Str(106), Icon::Question, Buttons::YesNo) == Answer::No) return;
    // The service may have stopped answering while the question was open.
    if (Ready() && Ok(m_core.controller->DropCache(FALSE), "DropCache")) update();
}

void CParvaneDlg::OnSourceToggle(int id) {
    // A missing settings interface is checked before Ready, and ends the window as an internal
    // error.
    if (!m_settings) {
        m_core.ShowInternalError(this);
        End(2);
        return;
    }
    if (!Ready()) return;
    LONG state = 0;
    // The current state is read and its inverse written; state keeps the old value for the face
    // shown below.
    if (id == 1107) {
        if (!Ok(m_settings->GetWriteFromPlayDeviceState(&state), "GetWriteFromPlayDeviceState") ||
            !Ok(m_settings->SetWriteFromPlayDeviceState(!state), "SetWriteFromPlayDeviceState"))
            return;
    } else {
        if (!Ok(m_settings->GetWriteFromRecordDeviceState(&state), "GetWriteFromRecordDeviceState") ||
            !Ok(m_settings->SetWriteFromRecordDeviceState(!state), "SetWriteFromRecordDeviceState"))
            return;
    }
    // What the service took is saved and shown even when it could not apply
    // all of it; what failed is said once.
    const char* call = "";
    bool saved = false;
    // The lambda holds its own ComPtr reference, so the controller stays alive for the worker
    // thread even if the call is given up.
    plat::ComPtr<IAudioController> controller = m_core.controller;
    HRESULT hr = UpdateAndSaveSettings(
        [this, controller] {
            // The update runs in the background with a wait window. A given-up wait comes back as
            // RPC_E_CALL_FAILED, which counts as a transport failure, so no save is attempted.
            return CallInBackground(this, QString::fromUtf8(kApplyingSettings),
                                    [controller] { return controller->UpdateSettings(); });
        },
        m_settings.Get(), &call, &saved);
    if (saved) {
        RefreshSourceToggles();
    } else {
        // The service holds the new choice though it was not saved (its update
        // did not answer, or the save failed): the toggle shows what the
        // service now works with, without asking a service that may not answer.
        ShowSourceToggle(id, !state);
    }
    // On success this does nothing, so call being left empty does no harm.
    Ok(hr, call);
}

void CParvaneDlg::OnAlwaysOnTop() {
    if (!Ready()) return;
    bool on = !m_alwaysOnTop;
    // The local flag only changes after the service took the new state.
    if (!Ok(m_settings->SetAlwaysOnTopState(on ? 1 : 0), "SetAlwaysOnTopState")) return;
    m_alwaysOnTop = on;
    // The flag applies to the windows the user sees.
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(m_playlist)}) {
        if (!w) continue;
        bool visible = w->isVisible();
        // Changing window flags hides a widget in Qt, so a window that was visible is shown again.
        w->setWindowFlag(Qt::WindowStaysOnTopHint, on);
        if (visible) w->show();
    }
    Ok(m_settings->SaveSettings(), "SaveSettings");
}

void CParvaneDlg::ShowPlayList(bool show) {
    if (!m_playlist) return;
    if (show) {
        // A stuck list is placed against the main window before it appears.
        if (m_playlistStuck) m_playlist->StickToMain(true);
        m_playlist->show();
    } else {
        m_playlist->hide();
    }
}

void CParvaneDlg::OnPlayListToggle() {
    if (m_playlistOpen) {
        m_playlistOpen = false;
        SetFace(1015, 0, 1123);
        ShowPlayList(false);
    } else {
        m_playlistOpen = true;
        SetFace(1015, 4, 1124);
        // While the main window is hidden, only the state and face change; ShowWindows shows the
        // list later.
        if (isVisible()) ShowPlayList(true);
    }
}

void CParvaneDlg::OnRadioToggle() {
    m_radioOpen = !m_radioOpen;
    SetFace(1011, m_radioOpen ? 4 : 0, m_radioOpen ? 361 : 360);
    // The radio hook is told the new state on every toggle, including the one in RestoreLayout.
    if (m_core.seams().hooks.radio) m_core.seams().hooks.radio(this, m_radioOpen);
}

void CParvaneDlg::OnFinePosition() {
    if (!Ready()) return;
    ULONG record = 0, startRead = 0, play = 0;
    auto& c = m_core.controller;
    if (!Ok(c->GetRecordPosition(&record), "GetRecordPosition") || !Ok(c->GetStartReadPos(&startRead), "GetStartReadPos"))
        return;
    CPlayPositionDialog dialog(this);
    // The maximum is never below the start, so the dialog's range is not inverted.
    dialog.SetMaxPosition(std::max(record, startRead));
    dialog.SetMinPosition(startRead);
    // Lets ApplySnapshot update the range while the dialog runs; it is cleared before any return.
    m_fine = &dialog;
    int result = dialog.exec();
    m_fine = nullptr;
    if (result != QDialog::Accepted || !Ready()) return;
    // The play position is read again after the dialog because it moved while the dialog was open.
    if (!Ok(c->GetPlayPosition(&play), "GetPlayPosition")) return;
    // The jump is relative: choosing 50000 while playing at 42000 sends +8000 from the current
    // position.
    LONGLONG difference = LONGLONG(dialog.Position()) - LONGLONG(play);
    Ok(c->SetPlayPosition(difference, posCurrent), "SetPlayPosition");
}

void CParvaneDlg::OnMinimize() {
    // The rectangles are stored while the window still has its normal geometry. changeEvent sets
    // m_mainOpen again when the window is restored.
    StoreWindowRects();
    m_mainOpen = false;
    showMinimized();
}

void CParvaneDlg::StoreWindowRects() {
    // Refuse announces an outage once; nothing is stored while the service does not answer.
    if (!m_settings || m_core.Refuse(this)) return;
    QRect m = geometry();
    // Right and bottom are stored exclusive, the inverse of RestoreLayout.
    if (!Ok(m_settings->SetMainRect(m.left(), m.top(), m.right() + 1, m.bottom() + 1), "SetMainRect")) return;
    QRect p = m_playlist ? m_playlist->geometry() : QRect();
    Ok(m_settings->SetPlayListRect(p.left(), p.top(), p.right() + 1, p.bottom() + 1), "SetPlayListRect");
}

void CParvaneDlg::OnSliderReleased() {
    if (!Ready()) return;
    // A negative slider value counts as 0.
    ULONGLONG v = ULONGLONG(std::max<qint64>(m_slider->GetValue(), 0));
    ULONG s = 0, r = 0;
    auto& c = m_core.controller;
    if (!Ok(c->GetStartReadPos(&s), "GetStartReadPos") || !Ok(c->GetRecordPosition(&r), "GetRecordPosition")) return;
    // A value at or past the cached span jumps to the end instead.
    HRESULT hr = LONGLONG(v) < CachedSpan(s, r) ? c->SetPlayPosition(LONGLONG(v), posStart) : c->SetPlayPosition(0, posEnd);
    if (Ok(hr, "SetPlayPosition") && m_playlist) m_playlist->SelectSong(CPlayListDlg::kFromList);
}

void CParvaneDlg::OnStripClick(int x) {
    if (!Ready()) return;
    ULONG cache = 0;
    if (!Ok(m_settings->GetCacheSize(&cache), "GetCacheSize")) return;
    Ok(m_core.controller->SetPlayPosition(StripJump(x, cache), posStart), "SetPlayPosition");
}

void CParvaneDlg::Shutdown() {
    // m_inShutdown stops reentry, for instance a close event arriving while a question is open.
    // The Reset guard clears it on every return.
    if (m_inShutdown || m_endCode >= 0) return;
    m_inShutdown = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_inShutdown};
    if (!m_core.controller) {
        m_core.ShowInternalError(this);
        return;
    }
    auto& p = m_core.prompter();
    auto leaveWithoutService = [this] {
        // forced stops every later service call, AppCore's included, and Teardown skips its calls.
        m_core.forced = true;
        if (m_playlist) m_playlist->hide();
        hide();
        End(0);
    };
    // A service that does not answer cannot be asked: leave without it.
    if (m_core.NotAnswering()) {
        // During an outage only the quit question is asked, with no state read or settings
        // written.
        if (p.Show(this, Str(113), Icon::Question, Buttons::YesNo) == Answer::No) return;
        leaveWithoutService();
        return;
    }
    auto& c = m_core.controller;
    ULONG state = 0;
    if (!Ok(c->GetCurrentState(&state), "GetCurrentState")) return;
    // The service may stop answering while a question is open: the calls
    // after it would each wait out their time-out and fail.
    if (state & _esRec) {
        if (p.Show(this, Str(111), Icon::Question, Buttons::YesNo) == Answer::No) return;
        // The stop is skipped, not failed, if the service stopped answering while the question was
        // open.
        if (!m_core.NotAnswering() && !Ok(c->StopRecord(), "StopRecord")) return;
    }
    if (p.Show(this, Str(113), Icon::Question, Buttons::YesNo) == Answer::No) return;
    if (m_core.NotAnswering()) {
        leaveWithoutService();
        return;
    }
    LONG drop = 0;
    if (!Ok(m_settings->GetDropCacheOnExitState(&drop), "GetDropCacheOnExitState")) return;
    if (drop && !Ok(c->DropCache(FALSE), "DropCache")) return;
    // A minimized window's geometry is not stored; OnMinimize already stored it.
    if (m_mainOpen) StoreWindowRects();
    // Any failed write cancels the quit, leaving the window open.
    if (!Ok(m_settings->SetOpenMain(m_mainOpen), "SetOpenMain") ||
        !Ok(m_settings->SetOpenRadio(m_radioOpen), "SetOpenRadio") ||
        !Ok(m_settings->SetOpenPlayList(m_playlistOpen), "SetOpenPlayList") ||
        !Ok(m_settings->SetStickRadio(m_radioStuck), "SetStickRadio") ||
        !Ok(m_settings->SetStickPlayList(m_playlistStuck), "SetStickPlayList"))
        return;
    // An open radio is closed through its hook before the windows hide.
    if (m_core.seams().hooks.radio && m_radioOpen) m_core.seams().hooks.radio(this, false);
    if (m_playlist) m_playlist->hide();
    hide();
    End(0);
}

void CParvaneDlg::Teardown() {
    // Runs once; the service calls below are skipped when forced, when not answering, or without a
    // controller.
    if (m_tornDown) return;
    m_tornDown = true;
    m_timer.stop();
    if (m_watchdog) m_watchdog->Stop();
    if (m_poll) m_poll->Stop();
    if (m_sink) m_sink->Close();
    if (!m_core.controller || m_core.forced || m_core.NotAnswering()) return;
    m_advice.Reset();
    // The service is left live and playing, with Play sent only after Live succeeded.
    if (Ok(m_core.controller->Live(), "Live")) Ok(m_core.controller->Play(), "Play");
}

void CParvaneDlg::EndOnInternalError() {
    m_core.ShowInternalError(this);
    End(2);
}

void CParvaneDlg::ForceExit() {
    // Runs once. forced is set first so that nothing queued afterwards calls the service.
    if (m_core.forced) return;
    m_core.forced = true;
    m_timer.stop();
    if (m_sink) m_sink->Close();
    // Shown with no parent window, before the windows are hidden.
    m_core.prompter().Show(nullptr, Str(344), Icon::Error, Buttons::Ok);
    if (m_core.seams().hooks.radio && m_radioOpen) m_core.seams().hooks.radio(this, false);
    if (m_playlist) m_playlist->hide();
    hide();
    End(2);
}

void CParvaneDlg::ShowWindows() {
    // The main window comes back minimized when it was stored as not open.
    if (m_mainOpen)
        show();
    else
        showMinimized();
    if (m_playlistOpen) ShowPlayList(true);
}

void CParvaneDlg::ShowFromOutside() {
    // A minimized window is restored before it is raised and activated.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void CParvaneDlg::closeEvent(QCloseEvent* event) {
    // Only a window that has already ended accepts closing; any other close goes through
    // Shutdown's questions.
    if (m_endCode >= 0) {
        event->accept();
        return;
    }
    event->ignore();
    Shutdown();
}

void CParvaneDlg::keyPressEvent(QKeyEvent* event) {
    // F1 opens help only when a help hook is set; otherwise the key goes to QWidget.
    if (event->key() == Qt::Key_F1 && m_core.seams().hooks.help) {
        m_core.seams().hooks.help(this);
        return;
    }
    QWidget::keyPressEvent(event);
}

void CParvaneDlg::mousePressEvent(QMouseEvent* event) {
    QPoint p = event->position().toPoint();
    // The top 28 rows act as a title bar and start a drag.
    if (p.y() < 28) {
        m_dragging = true;
        m_dragPoint = event->globalPosition().toPoint();
        return;
    }
    if (p.x() >= kStripLeft && p.x() <= kStripLeft + kStripWidth && p.y() >= kStripTop && p.y() <= kStripBottom)
        OnStripClick(p.x());
}

void CParvaneDlg::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging) return;
    QPoint now = event->globalPosition().toPoint();
    QRect target = geometry().translated(now - m_dragPoint);
    m_dragPoint = now;
    if (m_playlist && m_playlist->isVisible()) {
        QRect list = m_playlist->geometry();
        // An unstuck visible list snaps on when the window's right edge and top come within 15
        // pixels of the list's left edge and top. The shift is also added to the drag point so the
        // next move does not undo it.
        if (!m_playlistStuck && std::abs(target.right() + 1 - list.left()) < 15 && std::abs(target.top() - list.top()) < 15) {
            QPoint shift(list.left() - (target.right() + 1), list.top() - target.top());
            target.translate(shift);
            m_dragPoint += shift;
            m_playlistStuck = true;
        }
        // A stuck list moves with the window, its left edge against the window's right edge.
        if (m_playlistStuck) m_playlist->move(target.right() + 1, target.top());
    }
    move(target.topLeft());
}

void CParvaneDlg::mouseReleaseEvent(QMouseEvent*) { m_dragging = false; }

void CParvaneDlg::changeEvent(QEvent* event) {
    // Any state change out of minimized marks the main window open again.
    if (event->type() == QEvent::WindowStateChange && !isMinimized()) m_mainOpen = true;
    // The playlist is enabled and disabled together with the main window, as happens while a
    // window-modal dialog is open.
    if (event->type() == QEvent::EnabledChange && m_playlist) m_playlist->setEnabled(isEnabled());
    QWidget::changeEvent(event);
}

void CParvaneDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Without a selected skin state, the window is filled with a plain colour instead.
    if (m_skin.GetCurrentState() >= 0)
        m_skin.Draw(painter);
    else
        painter.fillRect(rect(), QColor(0x6f, 0x18, 0x22));
    painter.setPen(QPen(QColor(151, 40, 23), 2));
    // The bar grows from the strip's left by the last shown per cent of its width.
    painter.drawLine(kStripLeft, 146, kStripLeft + m_lastPercent * kStripWidth / 100, 146);
}

}  // namespace parvane
