/*
 * The playlist window: a skinned, resizable list of the service's songs, with title, start, end
 * and duration columns, six buttons and a skinned play-time display. Init takes the playlist and
 * settings interfaces, fills the list from GetPlaylist and selects the service's current song.
 * SelectSong keeps m_current (a row, or the negative kNone or kSeveral) and the service's current
 * ID in step, and UpdateControls enables the buttons from the row texts and m_play. Service events
 * add, refresh or remove rows; songs announced while the service does not answer wait in m_missed
 * until ApplyPosition finds it answering. Each row keeps its song's GUID under kGuidRole and its
 * last accepted title under Qt::UserRole + 2.
 */
#include "desktop/app/CPlayListDlg.h"

#include <QMouseEvent>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTreeWidget>

#include <algorithm>
#include <array>

#include "desktop/app/CSaveSongDlg.h"
#include "desktop/app/Strings.h"
#include "desktop/controls/CColorListCtrl.h"
#include "desktop/controls/CShowTimeBckg.h"
#include "desktop/controls/KButton.h"
#include "desktop/controls/KButtonSkin.h"
#include "desktop/controls/KSkinMetrics.h"
#include "desktop/controls/KSkinResources.h"
#include "platform/com/Bstr.h"
#include "platform/com/Guid.h"
#include "platform/com/Variant.h"
#include "service/foundation/ByteTime.h"

namespace parvane {

namespace {

// The row's GUID is stored as its raw bytes, sizeof(GUID) of them; RowGuid rejects data of any
// other size.
constexpr int kGuidRole = Qt::UserRole + 1;

// The song's title; false (and an empty text) when it cannot be read.
bool ReadTitle(ISong* song, QString* text);

// The failure of ReadTitle is not reported here: an unreadable title simply gives an empty text.
QString Title(ISong* song) {
    QString text;
    ReadTitle(song, &text);
    return text;
}

// The output is cleared first, so every false return leaves it empty. Carriage returns and line
// feeds each become a space, so "A\r\nB" becomes "A  B", and the result is cut to 260 characters.
bool ReadTitle(ISong* song, QString* out) {
    out->clear();
    plat::ComPtr<ID3> tag;
    plat::Bstr title;
    if (FAILED(song->GetID3Tag(tag.ReleaseAndGetAddressOf())) || !tag) return false;
    if (FAILED(tag->GetTitle(title.Out()))) return false;
    // One line of reasonable length, whatever the service holds.
    QString text = QString::fromStdU16String(plat::BstrToU16(title));
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    *out = text.left(260);
    return true;
}

// Dialog 380: "MS Shell Dlg" 8, 200 x 300 units.
SDialogTemplate PlayListTemplate() {
    // Rectangles are in dialog units: the close button, the list 2000, the buttons 2001 to 2006,
    // the time display 2008 and the extra-part mark.
    return SDialogTemplate::WithFont(CPlayListDlg::kDialogId, QSize(200, 300), QStringLiteral("MS Shell Dlg"), 8,
                                     {{CPlayListDlg::kCloseId, QRect(36, 5, 10, 9)},
                                      {2000, QRect(6, 25, 219, 258)},
                                      {2001, QRect(20, 263, 40, 11)},
                                      {2002, QRect(69, 263, 40, 11)},
                                      {2003, QRect(120, 263, 40, 11)},
                                      {2004, QRect(168, 263, 48, 11)},
                                      {2005, QRect(98, 281, 48, 11)},
                                      {2006, QRect(153, 281, 48, 11)},
                                      {2008, QRect(19, 279, 68, 14)},
                                      {CPlayListDlg::kExtraPartMarkId, QRect(19, 6, 54, 7)}});
}

// The six buttons in the order they are set up: id, text and tooltip, and
// the normal, hover, pressed and disabled faces.
struct SListButton {
    int id;
    const char* text;
    std::array<int, 4> bitmaps;
};
// The texts here also name the context menu's entries through ButtonText; each bitmaps array holds
// the four faces in the order given above.
constexpr SListButton kListButtons[] = {{2001, "Add a new selection", {223, 224, 225, 226}},
                                        {2003, "Save selection(s)", {228, 229, 230, 231}},
                                        {2002, "Delete selection(s)", {232, 233, 234, 235}},
                                        {2004, "Select all selections", {291, 293, 294, 295}},
                                        {2005, "Set start time of the selection", {187, 188, 189, 190}},
                                        {2006, "Set end time of the selection", {191, 192, 193, 194}}};

// A linear search of the table; an id not in it gives an empty text.
QString ButtonText(int id) {
    for (const SListButton& b : kListButtons)
        if (b.id == id) return QString::fromUtf8(b.text);
    return QString();
}

// The milliseconds go through a KTimecode, which is what the skinned digit display takes.
void ShowPlayTime(CShowTimeBckg* display, ULONG ms) {
    KTimecode tc;
    tc.FromMilliseconds(ms);
    display->SetTime(tc);
}

}  // namespace

// Accepts a bare 36-character GUID or one wrapped in braces, whose first and last characters are
// dropped: 38 characters become 36. Anything of another length once unwrapped is rejected, e.g. 37
// characters starting with '{' leave 35.
bool GuidFromEventText(const QString& text, GUID* guid) {
    if (text.size() < 36) return false;
    QString body = text;
    if (body.startsWith(QLatin1Char('{'))) {
        body = body.mid(1, body.size() - 2);
        if (body.size() < 36) return false;
    }
    if (body.size() != 36) return false;
    return plat::GuidFromString(body.toStdU16String(), guid);
}

// Milliseconds are cut to whole seconds, then split for the format of string 153 into hours,
// minutes and seconds: 3,723,500 ms gives 3723 s, so 1, 2 and 3. Hours are not wrapped at 24.
QString TimeText(ULONG ms) {
    ULONG s = ms / 1000;
    return QString::asprintf(Str(153).toUtf8().constData(), int(s / 3600), int(s / 60 % 60), int(s % 60));
}

// The value handed to SetPlayPosition with posStart when a song is played: what CachedSpan gives
// from the start-read position to the song's left border.
LONGLONG SongJumpOffset(ULONG left, ULONG startRead) { return CachedSpan(startRead, left); }

// Before the template is applied, each of its items gets a widget carrying its control id; the
// plain widgets stand in the buttons' places with their texts, and the skinned buttons are made
// afterwards.
CPlayListDlg::CPlayListDlg(AppCore& core, QWidget* main)
    : KStickyManualSkinDlg(main), m_core(core), m_main(main) {
    setWindowTitle(QStringLiteral("Tonquil"));
    SetResizable(true);
    // The template's items: the list, the buttons' places and the time display.
    m_list = new CColorListCtrl(this);
    m_list->setObjectName(QStringLiteral("2000"));
    m_list->setProperty(kControlIdProperty, 2000);
    for (const SListButton& b : kListButtons) {
        auto* item = new QWidget(this);
        item->setProperty(kControlIdProperty, b.id);
        item->setProperty("text", QString::fromUtf8(b.text));
    }
    m_time = new CShowTimeBckg(this);
    m_time->setObjectName(QStringLiteral("2008"));
    m_time->setProperty(kControlIdProperty, 2008);
    // The window in the template's font at the reference resolution.
    InitFromTemplate(PlayListTemplate(), kCloseId, kExtraPartBitmap, kExtraPartMarkId);
    // Four columns titled by strings 134 to 137, the title column 100 wide and the others 70.
    // Headers cannot be clicked, and an edit starts from the edit key or a click on a selected
    // row; only column 0 edits lead to a rename.
    m_list->setColumnCount(4);
    m_list->setHeaderLabels({Str(134), Str(135), Str(136), Str(137)});
    for (int column = 0; column < 4; ++column) m_list->setColumnWidth(column, column == 0 ? 100 : 70);
    m_list->header()->setSectionsClickable(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->SetBkColor(kListBackground);
    m_list->SetTextBkColor(kListBackground);
    m_list->SetTextColor(Qt::white);
    // Each skinned button gets its four faces and its text, keeps its distance to the bottom as
    // the window resizes, and sends its id to Command.
    for (const SListButton& b : kListButtons) {
        auto* button = new KButtonSkin(this);
        button->setObjectName(QString::number(b.id));
        InitSkinButton(this, *button, b.id, b.bitmaps.data(), int(b.bitmaps.size()));
        button->SetText(QString::fromUtf8(b.text));
        AnchorToBottom(button);
        connect(button, &KWndSkin::command, this, [this](int id) { Command(id); });
        m_buttons[b.id] = button;
    }
    // The play position on skinned digits.
    std::vector<QPixmap> digits;
    // The eleven digit bitmaps go to the display in exactly this order, with bitmap 512 behind
    // them.
    for (int id : {298, 299, 301, 302, 303, 304, 305, 306, 307, 297, 308})
        digits.push_back(QPixmap::fromImage(LoadSkinBitmap(id)));
    m_time->SetBitmaps(std::move(digits));
    m_time->SetBackground(QPixmap::fromImage(LoadSkinBitmap(512)));
    m_time->SetMargins(8, 4);
    AnchorToBottom(m_time);

    // The close button only hides the window and tells the owner through onHidden; closing the
    // window in other ways goes to onCloseRequest instead.
    connect(&CloseButton(), &KWndSkin::command, this, [this] {
        hide();
        if (onHidden) onHidden();
    });
    // Mouse releases on the list's viewport are watched so that a selection made by dragging is
    // taken over once the button is let go.
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { OnItemSelectionChanged(); });
    m_list->viewport()->installEventFilter(this);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { OnDoubleClick(m_list->indexOfTopLevelItem(item)); });
    // A change is acted on only in column 0 and only when the text differs from the title stored
    // under Qt::UserRole + 2; putting that stored title back, as a failed rename does, therefore
    // starts no second rename.
    connect(m_list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (column != 0 || item->data(0, Qt::UserRole + 2).toString() == item->text(0)) return;
        QString text = item->text(0);
        OnEndLabelEdit(m_list->indexOfTopLevelItem(item), &text);
    });
    // A click over empty space passes -1. The menu runs modally and is deleted once exec returns.
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QTreeWidgetItem* item = m_list->itemAt(pos);
        QMenu* menu = ContextMenu(item ? m_list->indexOfTopLevelItem(item) : -1);
        menu->exec(m_list->viewport()->mapToGlobal(pos));
        delete menu;
    });
}

CPlayListDlg::~CPlayListDlg() = default;

// Worked example: with a first height of 300 and a control at y 280, fromBottom is 20, so in a
// window 400 high it moves to y 380; the container then keeps its left and bottom distances as the
// window resizes.
void CPlayListDlg::AnchorToBottom(QWidget* control) {
    // The template's distance to the bottom is taken against the window's
    // first height, that of bitmap 511, whatever the window's height now.
    const int fromBottom = GetSkinBitmaps().m_listSize.height() - control->y();
    control->move(control->x(), height() - fromBottom);
    Container()->Layout(control, KWndContainer::kLeftFromLeft | KWndContainer::kBottomFromBottom);
}

// The buttons and the context menu both come here; ids outside 2001 to 2006 are ignored.
void CPlayListDlg::Command(int id) {
    switch (id) {
    case 2001: OnAddSelection(); break;
    case 2002: OnDeleteSelections(); break;
    case 2003: OnSaveSelections(); break;
    case 2004: OnSelectAll(); break;
    case 2005: SetBorderFromPlayPosition(0); break;
    case 2006: SetBorderFromPlayPosition(1); break;
    default: break;
    }
}

KButtonSkin* CPlayListDlg::Button(int id) const {
    auto it = m_buttons.find(id);
    return it == m_buttons.end() ? nullptr : it->second;
}

// A missing controller or playlist interface is an internal error that also asks the program to
// end with code 2. Otherwise the result is Refuse's answer, inverted. Every caller stops when this
// is false.
bool CPlayListDlg::Ready() {
    if (!m_core.controller || !m_playlistItf) {
        m_core.ShowInternalError(this);
        if (onEnd) onEnd(2);
        return false;
    }
    return !m_core.Refuse(this);
}

// On failure the controller's errors are shown under the call's name, and false tells the caller
// to stop.
bool CPlayListDlg::Ok(HRESULT hr, const char* call) {
    if (SUCCEEDED(hr)) return true;
    m_core.ShowControllerErrors(this, call, hr);
    return false;
}

// Both interfaces are needed: without them string 112 is shown and false is returned before
// anything is read. The list is filled and the current song selected before the play position is
// read; m_refresh makes the first UpdateControls set every button.
bool CPlayListDlg::Init() {
    if (!m_core.controller || FAILED(m_core.controller.As(&m_playlistItf)) ||
        FAILED(m_core.controller.As(&m_settings))) {
        m_core.prompter().Show(this, Str(112), Icon::Error, Buttons::Ok);
        return false;
    }
    FillList();
    ULONG play = 0;
    if (!Ok(m_core.controller->GetPlayPosition(&play), "GetPlayPosition")) return false;
    m_play = play;
    ShowPlayTime(m_time, play);
    m_refresh = true;
    UpdateControls();
    return true;
}

// False for a row outside the list or for data that is not exactly the size of a GUID.
bool CPlayListDlg::RowGuid(int row, GUID* guid) const {
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    if (!item) return false;
    QByteArray bytes = item->data(0, kGuidRole).toByteArray();
    if (bytes.size() != sizeof(GUID)) return false;
    memcpy(guid, bytes.constData(), sizeof(GUID));
    return true;
}

// A linear search that returns the first match, or -1 when no row holds the GUID.
int CPlayListDlg::FindRowByGuid(const GUID& guid) const {
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        GUID g;
        if (RowGuid(i, &g) && g == guid) return i;
    }
    return -1;
}

// E_UNEXPECTED marks a row without a readable GUID; callers show the internal error for it.
HRESULT CPlayListDlg::SongOfRow(int row, plat::ComPtr<ISong>* song) {
    GUID guid;
    if (!RowGuid(row, &guid)) return E_UNEXPECTED;
    return SongOfGuid(guid, song);
}

// A success that brings back no song is turned into E_UNEXPECTED, so callers need to check only
// the result.
HRESULT CPlayListDlg::SongOfGuid(const GUID& guid, plat::ComPtr<ISong>* song) {
    HRESULT hr = m_playlistItf->Get(guid, song->ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr) && !*song) return E_UNEXPECTED;
    return hr;
}

// The results of the two calls are not checked: left and right stay 0 when unread, and defined
// starts at 1. A right border of 0 means no end, so the end and the duration show string 104. The
// duration is shown only when the end does not come before the start; for example, borders of
// 10,000 and 70,000 ms give 60,000 ms.
void CPlayListDlg::SetRowTexts(int row, ISong* song) {
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    ULONG left = 0, right = 0;
    LONG defined = 1;
    song->GetBorders(&left, &right);
    song->IsDefined(&defined);
    const QString unknown = Str(104);
    item->setText(1, defined ? TimeText(left) : unknown);
    bool end = defined && right != 0;
    item->setText(2, end ? TimeText(right) : unknown);
    item->setText(3, end && !WireBefore(right, left) ? TimeText(right - left) : unknown);
}

// The title goes both into the visible text and under Qt::UserRole + 2. Signals are blocked while
// the row is added, so neither the rename handler nor the selection handler runs; the new row is
// always the last one.
int CPlayListDlg::AppendRow(ISong* song, const GUID& guid) {
    auto* item = new QTreeWidgetItem;
    QString title = Title(song);
    item->setText(0, title);
    item->setData(0, Qt::UserRole + 2, title);
    item->setData(0, kGuidRole, QByteArray(reinterpret_cast<const char*>(&guid), sizeof(GUID)));
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    QSignalBlocker block(m_list);
    m_list->addTopLevelItem(item);
    int row = m_list->topLevelItemCount() - 1;
    SetRowTexts(row, song);
    return row;
}

// Each returned object is attached to a ComPtr before any check, so its reference is released even
// after a failure. That is why a failed GetID marks failed and keeps looping rather than breaking:
// it only stops further rows from being added. A failed GetCurrentID leaves the list without a
// selection; GUID_NULL selects nothing.
void CPlayListDlg::FillList() {
    {
        QSignalBlocker block(m_list);
        m_list->clear();
    }
    VARIANT songs;
    VariantInit(&songs);
    if (!Ok(m_playlistItf->GetPlaylist(&songs), "GetPlaylist")) return;
    std::vector<IUnknown*> objects;
    HRESULT hr = plat::ReadUnknownArray(songs, &objects);
    VariantClear(&songs);
    if (!Ok(hr, "GetPlaylist")) return;
    bool failed = false;
    for (IUnknown* object : objects) {
        plat::ComPtr<IUnknown> held;
        held.Attach(object);
        if (failed || !object) continue;
        plat::ComPtr<ISong> song;
        GUID guid;
        // Whatever is not a song is left out.
        if (FAILED(held.As(&song))) continue;
        if (!Ok(song->GetID(&guid), "GetID")) {
            failed = true;
            continue;
        }
        AppendRow(song.Get(), guid);
    }
    GUID current = GUID_NULL;
    if (!Ok(m_playlistItf->GetCurrentID(&current), "GetCurrentID")) return;
    SelectSong(current == GUID_NULL ? kNone : FindRowByGuid(current));
}

// Rows come in ascending order, which OnDeleteSelections relies on when it shifts indexes.
QList<int> CPlayListDlg::SelectedRows() const {
    QList<int> rows;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (m_list->topLevelItem(i)->isSelected()) rows << i;
    return rows;
}

// m_refresh is set before Ready, so even a refused call leaves the next UpdateControls to reset
// every button. kFromList reads the list: no row gives kNone, one row gives that row, two or more
// give kSeveral, and the service is told only on a change; for kSeveral it is given GUID_NULL. Any
// other negative value clears the service's current song, and kNone also clears the list's
// selection. A row is selected alone, with signals blocked; NoUpdate moves the focus to it without
// touching the selection.
void CPlayListDlg::SelectSong(int index) {
    m_refresh = true;
    if (!Ready()) return;
    HRESULT hr = S_OK;
    GUID guid = GUID_NULL;
    if (index == kFromList) {
        QList<int> rows = SelectedRows();
        int next = rows.size() < 2 ? (rows.isEmpty() ? kNone : rows.first()) : kSeveral;
        if (next != m_current) {
            m_current = next;
            if (next >= 0) RowGuid(next, &guid);
            hr = m_playlistItf->SetCurrentID(guid);
        }
    } else if (index < 0) {
        m_current = index;
        hr = m_playlistItf->SetCurrentID(GUID_NULL);
        if (SUCCEEDED(hr) && index == kNone) {
            QSignalBlocker block(m_list);
            m_list->clearSelection();
        }
    } else {
        m_current = index;
        {
            QSignalBlocker block(m_list);
            m_list->clearSelection();
            if (QTreeWidgetItem* item = m_list->topLevelItem(index)) {
                item->setSelected(true);
                m_list->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
            }
        }
        RowGuid(index, &guid);
        hr = m_playlistItf->SetCurrentID(guid);
    }
    if (!Ok(hr, "SetCurrentID")) return;
    UpdateControls();
}

// The queue is swapped out before it is walked, so a SongFound that is refused again can queue the
// GUID anew without changing the vector being iterated.
void CPlayListDlg::ApplyPosition(ULONG play) {
    m_play = play;
    // The service answers again: the songs it announced meanwhile are read now.
    if (!m_missed.empty() && m_playlistItf && !m_core.forced && !m_core.NotAnswering()) {
        std::vector<GUID> missed;
        missed.swap(m_missed);
        for (const GUID& guid : missed) SongFound(guid);
    }
    UpdateControls();
}

// Select-all is enabled whenever there are rows. With several rows selected, delete is on and save
// only when some selected row has a known end. For one row, the end button requires the play
// position to be more than 4 s past the start, read back from column 1: parts 0, 01 and 10 give
// 70,000 ms, so it is enabled when WireBefore(74,000, m_play). A text without three parts counts
// as 0.
void CPlayListDlg::UpdateControls() {
    if (!m_core.controller || !m_playlistItf) return;
    m_buttons[2004]->setEnabled(m_list->topLevelItemCount() > 0);
    ShowPlayTime(m_time, m_play);
    const QString unknown = Str(104);
    if (m_current < 0) {
        if (m_refresh) {
            m_buttons[2005]->setEnabled(false);
            m_buttons[2006]->setEnabled(false);
            if (m_current == kNone) {
                m_buttons[2002]->setEnabled(false);
                m_buttons[2003]->setEnabled(false);
            } else {
                m_buttons[2002]->setEnabled(true);
                bool anyEnd = false;
                for (int row : SelectedRows())
                    if (m_list->topLevelItem(row)->text(2) != unknown) {
                        anyEnd = true;
                        break;
                    }
                m_buttons[2003]->setEnabled(anyEnd);
            }
        }
        m_refresh = false;
        return;
    }
    QTreeWidgetItem* item = m_list->topLevelItem(m_current);
    if (!item) {
        m_refresh = false;
        return;
    }
    // The row's texts mirror its song's borders, so the checks need no call.
    if (m_refresh) {
        m_buttons[2002]->setEnabled(true);
        m_buttons[2005]->setEnabled(true);
        m_buttons[2003]->setEnabled(item->text(2) != unknown);
    }
    bool endAllowed = false;
    if (item->text(1) != unknown) {
        QStringList parts = item->text(1).split(QLatin1Char(':'));
        ULONG left = parts.size() == 3 ? ULONG((parts[0].toULong() * 3600 + parts[1].toULong() * 60 + parts[2].toULong()) * 1000) : 0;
        endAllowed = WireBefore(left + 4000, m_play);
    }
    m_buttons[2006]->setEnabled(endAllowed);
    m_refresh = false;
}

// Ignored while select-all or delete run, since they choose the current song themselves, and while
// a left or right button is held: the release or the context menu takes the selection over then.
void CPlayListDlg::OnItemSelectionChanged() {
    if (m_selectingAll || m_deleting) return;
    if (QGuiApplication::mouseButtons() & (Qt::LeftButton | Qt::RightButton)) return;
    SelectSong(kFromList);
}

bool CPlayListDlg::eventFilter(QObject* watched, QEvent* event) {
    // The selection that changed under the pressed button is taken over when
    // the button is let go (a right click has its menu for that).
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !m_selectingAll && !m_deleting)
        SelectSong(kFromList);
    // The event is always passed on, so the list still sees its own release.
    return KStickyManualSkinDlg::eventFilter(watched, event);
}

// A row of -1 comes from no item; the clicked row is made current before it is played.
void CPlayListDlg::OnDoubleClick(int row) {
    if (row < 0) return;
    if (row != m_current) SelectSong(row);
    PlayCurrentSelection();
}

// The service's current song is set again before it is read. A song whose start shows string 104
// is not played; otherwise the jump goes to its left border, measured from the start-read
// position.
void CPlayListDlg::PlayCurrentSelection() {
    if (m_current < 0 || !Ready()) return;
    GUID guid;
    if (!RowGuid(m_current, &guid)) return;
    plat::ComPtr<ISong> song;
    if (!Ok(m_playlistItf->SetCurrentID(guid), "SetCurrentID") ||
        !Ok(m_playlistItf->Get(guid, song.ReleaseAndGetAddressOf()), "Get") || !song)
        return;
    if (m_list->topLevelItem(m_current)->text(1) == Str(104)) return;
    ULONG left = 0, right = 0, startRead = 0;
    if (!Ok(song->GetBorders(&left, &right), "GetBorders") ||
        !Ok(m_core.controller->GetStartReadPos(&startRead), "GetStartReadPos"))
        return;
    Ok(m_core.controller->SetPlayPosition(SongJumpOffset(left, startRead), posStart), "SetPlayPosition");
}

void CPlayListDlg::OnEvent(const ControllerEvent& e) {
    // Before the window is set up the list is still to be read from the service.
    if (!m_playlistItf) return;
    // ClearPlayList also drops the songs still waiting to be read. For SongDeleted, a row other
    // than the current one keeps the same song current through its GUID, since the rows below it
    // move up; a deleted current row passes to the row now at its place, or to the last row, e.g.
    // deleting row 4 of 5 leaves row 3 current. With several selected, the remaining selection is
    // read again.
    switch (e.kind) {
    case ControllerEvent::ClearPlayList: {
        m_missed.clear();
        QSignalBlocker block(m_list);
        m_list->clear();
        m_current = kNone;
        SelectSong(kNone);
        break;
    }
    case ControllerEvent::SongDeleted: {
        GUID guid;
        if (!GuidFromEventText(e.guid, &guid)) return;
        std::erase(m_missed, guid);
        int row = FindRowByGuid(guid);
        if (row < 0) return;
        GUID currentGuid = GUID_NULL;
        bool hadCurrent = m_current >= 0 && RowGuid(m_current, &currentGuid);
        {
            QSignalBlocker block(m_list);
            delete m_list->takeTopLevelItem(row);
        }
        int count = m_list->topLevelItemCount();
        int next;
        if (count == 0)
            next = kNone;
        else if (hadCurrent && row != m_current)
            next = FindRowByGuid(currentGuid);  // the same song stays current
        else if (m_current == kSeveral)
            next = kFromList;
        else
            next = m_current >= count ? count - 1 : m_current;
        // The row held as current must stay within the list even when the
        // service does not answer now and the selection is not passed on.
        m_current = next == kFromList ? kNone : next;
        SelectSong(next);
        break;
    }
    case ControllerEvent::SongDetected: {
        GUID guid;
        if (!GuidFromEventText(e.guid, &guid)) return;
        SongFound(guid);
        break;
    }
    default:
        break;
    }
}

// Nothing happens after a forced end. A refusal or a transport failure queues the GUID once in
// m_missed; a transport failure still shows its error, and only E_INVALIDARG is left silent. A
// known row gets its times refreshed, but its title is left unchanged; an unknown song is
// appended.
void CPlayListDlg::SongFound(const GUID& guid) {
    if (m_core.forced) return;
    // A service that did not answer announces what it found as it catches
    // up, before a poll has answered again: the song is looked up then.
    auto later = [&] {
        if (std::find(m_missed.begin(), m_missed.end(), guid) == m_missed.end()) m_missed.push_back(guid);
    };
    if (m_core.Refuse(this)) return later();
    plat::ComPtr<ISong> song;
    HRESULT hr = m_playlistItf->Get(guid, song.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        if (IsTransportFailure(hr)) later();
        // A song the service no longer knows is not an error to show.
        if (hr != E_INVALIDARG) m_core.ShowControllerErrors(this, "Get", hr);
        return;
    }
    if (!song) return;
    int row = FindRowByGuid(guid);
    if (row >= 0)
        SetRowTexts(row, song.Get());
    else
        AppendRow(song.Get(), guid);
    m_refresh = true;
    UpdateControls();
}

// The service may already have announced the new song, so an existing row is reused; a fresh row
// shows string 104 in all three time columns, whatever borders the song has.
void CPlayListDlg::OnAddSelection() {
    if (!Ready()) return;
    plat::ComPtr<ISong> song;
    GUID guid;
    if (!Ok(m_playlistItf->CreateNewSong(song.ReleaseAndGetAddressOf()), "CreateNewSong") || !song) return;
    if (!Ok(song->GetID(&guid), "GetID")) return;
    int row = FindRowByGuid(guid);
    if (row < 0) {
        row = AppendRow(song.Get(), guid);
        const QString unknown = Str(104);
        QTreeWidgetItem* item = m_list->topLevelItem(row);
        for (int c = 1; c < 4; ++c) item->setText(c, unknown);
    }
    SelectSong(row);
}

// which 0 sets the start and 1 the end; any other value does nothing. A start at or after the
// current end, or with no end at all, first clears the end, so a start never lands after an end;
// an end is set only when it is past the start. Each change is saved at once. Example: borders
// 10,000 and 20,000 with a position of 25,000 and which 0 leave the start at 25,000 and both the
// end and the duration unknown. SelectSong(kFromList) then refreshes the buttons.
void CPlayListDlg::SetBorderFromPlayPosition(int which) {
    if (which != 0 && which != 1) return;
    if (!Ready() || m_current < 0) return;
    plat::ComPtr<ISong> song;
    HRESULT hr = SongOfRow(m_current, &song);
    if (hr == E_UNEXPECTED) {
        m_core.ShowInternalError(this);
        return;
    }
    if (!Ok(hr, "Get")) return;
    ULONG p = 0, left = 0, right = 0;
    if (!Ok(m_core.controller->GetPlayPosition(&p), "GetPlayPosition") || !Ok(song->GetBorders(&left, &right), "GetBorders"))
        return;
    QTreeWidgetItem* item = m_list->topLevelItem(m_current);
    const QString unknown = Str(104);
    if (which == 0) {
        if (right == 0 || !WireBefore(p, right)) {
            if (!Ok(song->SetRightBorder(0), "SetRightBorder") || !Ok(m_playlistItf->Save(), "Save")) return;
            right = 0;
            item->setText(2, unknown);
            item->setText(3, unknown);
            m_buttons[2003]->setEnabled(false);
        }
        if (!Ok(song->SetLeftBorder(p), "SetLeftBorder") || !Ok(m_playlistItf->Save(), "Save")) return;
        left = p;
        item->setText(1, TimeText(p));
    } else {
        if (WireBefore(left, p)) {
            if (!Ok(song->SetRightBorder(p), "SetRightBorder") || !Ok(m_playlistItf->Save(), "Save")) return;
            right = p;
            item->setText(2, TimeText(p));
        }
    }
    // The duration follows the borders as they are now.
    if (right != 0 && !WireBefore(right, left)) {
        item->setText(3, TimeText(right - left));
        m_buttons[2003]->setEnabled(true);
    }
    SelectSong(kFromList);
}

// An empty name becomes string 103. Any refusal or failure puts the stored title back; on success
// the new name becomes both the text and the stored title.
void CPlayListDlg::OnEndLabelEdit(int row, const QString* text) {
    if (!text || row < 0) return;
    GUID guid = GUID_NULL;
    if (!RowGuid(row, &guid)) return;
    // A message box below runs the event loop, where a song deleted by the
    // service takes its row away: the row is found again by its song each
    // time it is touched.
    auto item = [&]() -> QTreeWidgetItem* {
        int now = FindRowByGuid(guid);
        return now < 0 ? nullptr : m_list->topLevelItem(now);
    };
    auto restore = [&] {
        QSignalBlocker block(m_list);
        if (QTreeWidgetItem* it = item()) it->setText(0, it->data(0, Qt::UserRole + 2).toString());
    };
    if (!Ready()) return restore();
    QString name = text->isEmpty() ? Str(103) : *text;
    plat::ComPtr<ISong> song;
    if (!Ok(SongOfGuid(guid, &song), "Get")) return restore();
    plat::Bstr bname(name.toStdU16String());
    if (!Ok(song->Rename(bname), "Rename") || !Ok(m_playlistItf->Save(), "Save")) return restore();
    QSignalBlocker block(m_list);
    if (QTreeWidgetItem* it = item()) {
        it->setText(0, name);
        it->setData(0, Qt::UserRole + 2, name);
    }
}

// String 105 asks first. The rows are ascending and each deletion moves later rows up, so the k-th
// one sits at rows[k] - k: rows 2, 5 and 7 are deleted at 2, 4 and 5. The first failure stops the
// loop, and rows already deleted stay gone.
void CPlayListDlg::OnDeleteSelections() {
    if (!Ready()) return;
    if (m_core.prompter().Show(this, Str(105), Icon::Question, Buttons::YesNo) == Answer::No) return;
    m_deleting = true;
    QList<int> rows = SelectedRows();
    for (int k = 0; k < rows.size(); ++k) {
        int row = rows[k] - k;
        GUID guid;
        if (!RowGuid(row, &guid)) {
            m_core.ShowInternalError(this);
            break;
        }
        if (!Ok(m_playlistItf->Delete(guid), "Delete")) break;
        QSignalBlocker block(m_list);
        delete m_list->takeTopLevelItem(row);
        // A current row that was the last one moves up to the new last row.
        if (row == m_current && row == m_list->topLevelItemCount()) m_current = row - 1;
    }
    m_deleting = false;
    // The buttons, and the service's current song (which may have been one
    // of those deleted), follow what is still selected: no row is current
    // until then, so the selection left is always made current anew.
    m_current = kFromList;
    if (m_list->topLevelItemCount() == 0)
        SelectSong(kNone);
    else
        SelectSong(kFromList);
}

// Rows are selected with signals blocked, and m_selectingAll also keeps the handler out. With more
// than one row the choice is kSeveral; with one row or none, kFromList reads the selection.
void CPlayListDlg::OnSelectAll() {
    m_selectingAll = true;
    {
        QSignalBlocker block(m_list);
        for (int i = 0; i < m_list->topLevelItemCount(); ++i) m_list->topLevelItem(i)->setSelected(true);
    }
    SelectSong(m_list->topLevelItemCount() > 1 ? kSeveral : kFromList);
    m_selectingAll = false;
}

// The caller owns the menu. Over empty space, delete and save are off. Unless several rows are
// current, the click makes its row (or none) current first, which also updates the buttons, so the
// save entry can then follow button 2003's new state.
QMenu* CPlayListDlg::ContextMenu(int row) {
    auto* menu = new QMenu(this);
    std::map<int, QAction*> actions;
    for (int id : {2001, 2002, 2003, 2004}) {
        QAction* a = menu->addAction(ButtonText(id));
        a->setData(id);
        actions[id] = a;
        connect(a, &QAction::triggered, this, [this, id] { Command(id); });
    }
    if (row < 0) {
        actions[2002]->setEnabled(false);
        actions[2003]->setEnabled(false);
    }
    if (m_current != kSeveral) SelectSong(row < 0 ? kNone : row);
    if (m_list->topLevelItemCount() == 0) actions[2004]->setEnabled(false);
    if (!m_buttons[2003]->isEnabled()) actions[2003]->setEnabled(false);
    return menu;
}

// Rows whose duration is unknown are skipped; saved ends up with the GUID of the last row taken
// and is used only when there is a single song.
void CPlayListDlg::OnSaveSelections() {
    if (!Ready()) return;
    const QString unknown = Str(104);
    std::vector<plat::ComPtr<ISong>> songs;
    GUID saved = GUID_NULL;
    for (int row : SelectedRows()) {
        if (m_list->topLevelItem(row)->text(3) == unknown) continue;
        RowGuid(row, &saved);
        plat::ComPtr<ISong> song;
        HRESULT hr = SongOfRow(row, &song);
        if (hr == E_UNEXPECTED) {
            m_core.ShowInternalError(this);
            return;
        }
        if (!Ok(hr, "Get")) return;
        songs.push_back(song);
    }
    if (songs.empty()) return;
    SaveSelections(m_core, this, m_settings.Get(), songs);
    // The row takes the title the save gave the song; a title that cannot
    // be read (the service went meanwhile) leaves the row's name as it was.
    // The save's dialogs run the event loop, where rows may go: the song's
    // row is found again.
    QString title;
    int row = songs.size() == 1 ? FindRowByGuid(saved) : -1;
    if (row >= 0 && !m_core.forced && !m_core.NotAnswering() && ReadTitle(songs.front().Get(), &title)) {
        QSignalBlocker block(m_list);
        m_list->topLevelItem(row)->setText(0, title);
        m_list->topLevelItem(row)->setData(0, Qt::UserRole + 2, title);
    }
}

// The window never closes itself; the owner decides through onCloseRequest.
void CPlayListDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (onCloseRequest) onCloseRequest();
}

// F1 goes to the help hook when one is set; every other key goes to the base dialog.
void CPlayListDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1 && m_core.seams().hooks.help) {
        m_core.seams().hooks.help(this);
        return;
    }
    KStickyManualSkinDlg::keyPressEvent(event);
}

// The base ids come first, then parts 2, 3 and 7 take bitmaps 497 to 499.
void CPlayListDlg::SetSkinPartIds() {
    KStickyManualSkinDlg::SetSkinPartIds();
    // The list's frame has a top and one side of its own.
    SetPartId(2, 497);
    SetPartId(3, 498);
    SetPartId(7, 499);
}

void CPlayListDlg::OnShowHook() {
    // The list fills the window inside its frame; the bottom band holds the rest.
    m_list->setGeometry(InsideFrame(size()));
    update();
}

// Only the time display and the buttons are repainted; the list draws itself.
void CPlayListDlg::InvalidateSkinControls() {
    m_time->update();
    for (auto& [id, button] : m_buttons) button->update();
}

// main.right() + 1 is the first pixel past the main window: with it at 500 and this window's left
// edge at 510, the gap of 10 counts as near when the tops also differ by less than 15.
bool CPlayListDlg::IsNearMain(const QRect& own, const QRect& main) const {
    return std::abs(main.right() + 1 - own.left()) < 15 && std::abs(main.top() - own.top()) < 15;
}

// Nearness goes to the owner through onStuck; if the main window's rectangle cannot be read,
// nothing is reported. The result is false in both cases.
bool CPlayListDlg::UpdateStuck(const QRect& rect) {
    QRect main;
    if (FAILED(GetSkinBitmaps().GetMainWindowRect(&main))) return false;
    bool near = IsNearMain(rect, main);
    if (onStuck) onStuck(near);
    return false;
}

}  // namespace parvane
