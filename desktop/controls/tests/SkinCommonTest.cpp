// Sticky dialogs, the coloured list header, dialog fonts, the folder
// browser, wide strings, and what a screen reader reads from the controls.
#include "desktop/controls/tests/support/PointerInput.h"
#include "desktop/controls/tests/support/SkinTestUtil.h"

#include "desktop/controls/CColorListCtrl.h"
#include "desktop/controls/CLabel.h"
#include "desktop/controls/CShowTime.h"
#include "desktop/controls/KAnimatedPopup.h"
#include "desktop/controls/KButton.h"
#include "desktop/controls/KButtonSkin.h"
#include "desktop/controls/KDialogFont.h"
#include "desktop/controls/KFolderBrowser.h"
#include "desktop/controls/KPopupManager.h"
#include "desktop/controls/KScrollButtonSkin.h"
#include "desktop/controls/KSkinMetrics.h"
#include "desktop/controls/KStickyManualSkinDlg.h"
#include "desktop/controls/KTabOrder.h"
#include "desktop/controls/KTabOrderKeeper.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <climits>
#include <functional>
#include <vector>

namespace {

// Test subclass of the sticky dialog that records its two hooks. snaps counts SnapTo calls,
// mainSeen keeps the last main rect, offered collects every rect passed to UpdateStuck, and handle
// is what UpdateStuck returns.
struct Sticky : KStickyManualSkinDlg {
    int snaps = 0;
    QRect mainSeen;
    bool handle = false;
    std::vector<QRect> offered;
    // Resizable at 300x200, placed at (100,100), so the resize and drag steps below start from a
    // known geometry.
    Sticky() {
        SetResizable(true);
        setGeometry(100, 100, 300, 200);
    }
    // Puts the dialog's top-left on the main window's top-right, which is the position
    // stickyDialogs expects after StickToMain.
    void SnapTo(QRect& own, const QRect& main, bool) override {
        ++snaps;
        mainSeen = main;
        own.moveTopLeft(main.topRight());
        setGeometry(own);
    }
    // Records each proposed rect and returns handle. The drag steps below show that true leaves
    // the window where it is and false lets it move.
    bool UpdateStuck(const QRect& r) override {
        offered.push_back(r);
        return handle;
    }
};

}  // namespace

class SkinCommonTest : public QObject {
    Q_OBJECT
private slots:
    void stickyDialogs() {
        {
            Sticky d;
            d.StickToMain(true);  // no main window yet: nothing
            QCOMPARE(d.snaps, 0);
            QWidget main;
            main.setGeometry(10, 20, 50, 60);
            // Registers a main window, so the second StickToMain call has something to snap to.
            GetSkinBitmaps().SetMainWindow(&main);
            d.StickToMain(true);
            QCOMPARE(d.snaps, 1);
            QCOMPARE(d.mainSeen, main.frameGeometry());
            QCOMPARE(d.pos(), main.frameGeometry().topRight());
            // main is destroyed at the end of this block, so it is cleared here rather than left
            // registered.
            GetSkinBitmaps().SetMainWindow(nullptr);
        }
        // Sized below the minimum, it stops at exactly the minimum.
        Sticky d;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QSize min = d.MinimumSkinSize();
        // Two pixels inside the bottom-right corner of the 300x200 dialog, where a press begins a
        // resize.
        const QPoint grip(297, 197);
        PressLeft(&d, grip);
        // Asks for a negative size, (297,197) minus (1000,1000). The size must clamp to
        // MinimumSkinSize instead.
        d.DragSize(grip - QPoint(1000, 1000));
        QCOMPARE(d.size(), min);
        // The rect offered to UpdateStuck already carries the clamped size, not the requested one.
        QCOMPARE(d.offered.back().size(), min);
        d.DragSizeEdge(QPoint(5000, 197));
        QCOMPARE(d.width(), min.width());
        // The left edge stays at 100 and QRect::right is inclusive, so the right side at minimum
        // width is 100 + width - 1.
        QCOMPARE(d.geometry().right(), 100 + min.width() - 1);  // the right side stayed put
        ReleaseLeft(&d, grip);
        // A subclass that handles the move itself: the window stays.
        d.handle = true;
        // Position after the resize. Both drags below start from it, because the first one must
        // not move the window.
        const QPoint before = d.pos();
        Drag(&d, {20, 10}, {60, 30});
        QCOMPARE(d.pos(), before);
        // A drag from (20,10) to (60,30) is 40 by 20 pixels. The offered rect moves by that amount
        // even though the window does not.
        QCOMPARE(d.offered.back().topLeft(), before + QPoint(40, 20));
        d.handle = false;
        Drag(&d, {20, 10}, {60, 30});
        // With the hook declining, the same drag moves the window by (40,20).
        QCOMPARE(d.pos(), before + QPoint(40, 20));
    }

    // Checks that the header paints the skin background across its sections, in the area past the
    // last section, and under white heading text.
    void headerColours() {
        CColorListCtrl list;
        list.setColumnCount(2);
        list.setHeaderLabels({QStringLiteral("NAME"), QStringLiteral("START AT")});
        list.header()->resizeSection(0, 100);
        list.header()->resizeSection(1, 70);
        list.resize(400, 200);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        const QImage img = list.header()->grab().toImage();
        // Masks off alpha so only the 24-bit colour is compared with the grabbed pixels.
        const QRgb red = CColorHeaderCtrl::kBackground.rgb() & 0xFFFFFF;
        QVERIFY(PixelIs(img, QPoint(2, 2), red, "section"));
        // Sections are 100 and 70 pixels wide, so x=150 falls in the second section (100..169).
        QVERIFY(PixelIs(img, QPoint(150, 2), red, "second-section"));
        // The header is 400 wide but the sections end at 170, so this pixel lies in the empty
        // area.
        QVERIFY(PixelIs(img, QPoint(img.width() - 3, img.height() / 2), red, "empty-area"));
        // Scans the whole first section for any pure-white pixel. Its presence shows the heading
        // text was drawn.
        bool white = false;
        for (int x = 0; x < 100; ++x)
            for (int y = 0; y < img.height(); ++y) white |= (img.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
        QVERIFY(white);  // the heading's text
    }

    // Checks row background, selection colours, the area below the rows and text colour, while the
    // list is not the active window.
    void rowColours() {
        const QColor back(10, 60, 20), rows(111, 24, 34);
        CColorListCtrl list;
        list.SetBkColor(back);
        list.SetTextBkColor(rows);
        list.SetTextColor(Qt::white);
        list.setColumnCount(4);
        list.setHeaderLabels({QStringLiteral("NAME"), QStringLiteral("START AT"), QStringLiteral("STOP AT"),
                              QStringLiteral("DURATION")});
        // Columns start at 0, 100, 170 and 240, for a total of 310 pixels. So x=260 and x=305 lie
        // in the last column.
        for (int c = 0; c < 4; ++c) list.setColumnWidth(c, c == 0 ? 100 : 70);
        for (const char* name : {"first", "second", "third"})
            list.addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromUtf8(name), "00:00:01", "00:00:02", "00:00:01"}));
        list.setSelectionMode(QAbstractItemView::ExtendedSelection);
        list.resize(400, 200);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        // A click on any cell selects its whole row.
        const QRect third = list.visualItemRect(list.topLevelItem(2));
        // The click lands in the fourth column, not the first, so the test shows that full-row
        // selection applies.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(260, third.center().y()));
        QCOMPARE(list.selectedItems(), QList<QTreeWidgetItem*>{list.topLevelItem(2)});
        // The selection stays visible while another window has the focus.
        QWidget other;
        other.show();
        other.activateWindow();
        // Waits up to 30 seconds for the window manager to take activation away from the list.
        QTRY_VERIFY_WITH_TIMEOUT(!list.isActiveWindow(), 30000);
        const QImage img = list.viewport()->grab().toImage();
        const QRect first = list.visualItemRect(list.topLevelItem(0));
        const int y0 = first.center().y(), y2 = third.center().y();
        const QRgb rowRgb = rows.rgb() & 0xFFFFFF, white = 0xFFFFFF;
        // Unselected rows use the text background colour across their full width.
        QVERIFY(PixelIs(img, QPoint(1, y0), rowRgb, "row-first-column"));
        QVERIFY(PixelIs(img, QPoint(305, y0), rowRgb, "row-last-column"));
        // The selected row is drawn white from its first column to its last.
        QVERIFY(PixelIs(img, QPoint(1, y2), white, "selected-first-column"));
        QVERIFY(PixelIs(img, QPoint(305, y2), white, "selected-last-column"));
        // Two pixels above the viewport's bottom edge, below the three rows, the list background
        // shows.
        QVERIFY(PixelIs(img, QPoint(200, img.height() - 2), back.rgb() & 0xFFFFFF, "below-the-rows"));
        // Texts: white on the rows, the rows' colour on the selected one.
        // (Glyphs are smoothed: a pixel near the colour is enough.)
        auto has = [&](int y, QRgb rgb) {
            for (int x = CColorListCtrl::kTextMargin; x < 90; ++x)
                for (int dy = -4; dy <= 4; ++dy) {
                    const QRgb p = img.pixel(x, y + dy);
                    if (std::abs(qRed(p) - qRed(rgb)) + std::abs(qGreen(p) - qGreen(rgb)) + std::abs(qBlue(p) - qBlue(rgb)) < 90)
                        return true;
                }
            return false;
        };
        const bool texts = has(y0, white) && has(y2, rowRgb);
        // Saves the grab only when the check fails, for inspection.
        if (!texts) SaveFailureImage(img, "texts");
        QVERIFY(texts);
    }

    void dialogFonts() {
        // Sizes in points to pixel heights at 96 dpi.
        // Sizes beyond 400 points are cut to 400 (533 pixels); the smallest
        // int is negated without overflow (UBSan checks it).
        const std::pair<int, int> heights[] = {{8, -11},        {10, -13},        {0, 0},          {-8, -11},
                                               {400, -533},     {401, -533},      {32767, -533},   {32768, -533},
                                               {40000, -533},   {-32768, -533},   {INT_MIN, 0},    {INT_MAX, -1},
                                               {-65544, -11},   {INT_MIN + 1, -1}};
        for (auto [points, height] : heights)
            QVERIFY2(KDialogFont::PixelHeight(points, 96) == height,
                     qPrintable(QStringLiteral("%1 points: %2").arg(points).arg(KDialogFont::PixelHeight(points, 96))));
        // The DPI is capped as well: 8*2400/72 = 266.67 gives -267. A negative DPI gives 0.
        QCOMPARE(KDialogFont::PixelHeight(8, INT_MAX), -267);  // at 2400 dpi
        QCOMPARE(KDialogFont::PixelHeight(8, INT_MIN), 0);
        // Fonts made from any height stay within those bounds.
        for (int pixels : {INT_MIN, -1, 0, 7, INT_MAX})
            QVERIFY(KDialogFont::MakeFont(QStringLiteral("Tahoma"), pixels, 400, false).pixelSize() <=
                    -KDialogFont::PixelHeight(KDialogFont::kMaxPointSize, KDialogFont::kMaxDpi));

        // A template without a font is laid out in 8-point "Tahoma" (DejaVu Sans here).
        SDialogTemplate t;
        // A template of 100x40 dialog units with one item, id 11, at (4,8) and 40x12 units.
        t.id = 9001;
        t.size = QSize(100, 40);
        t.items = {{11, QRect(4, 8, 40, 12)}};
        KDialogFont::RegisterTemplate(t);
        QWidget window;
        auto* child = new QLabel(&window);
        // The control id property is what links this label to item 11 of the template.
        child->setProperty(kControlIdProperty, 11);
        KDialogFont font;
        QVERIFY(font.Apply(&window, 9001));
        QCOMPARE(font.Font().family(), QStringLiteral("DejaVu Sans"));
        // 11 pixels is the 8-point height at 96 dpi from the table above.
        QCOMPARE(font.Font().pixelSize(), 11);
        const QSize base = KDialogFont::BaseUnits(font.Font());
        QVERIFY(base.width() > 3 && base.height() > 8);
        // Both the window and the item are sized by converting dialog units with the font's base
        // units.
        QCOMPARE(window.size(), KDialogFont::ToPixels(QRect(0, 0, 100, 40), base).size());
        QCOMPARE(child->geometry(), KDialogFont::ToPixels(QRect(4, 8, 40, 12), base));
        QCOMPARE(child->font().pixelSize(), 11);
        // Apply fails for an id that was never registered.
        QVERIFY(!font.Apply(&window, 424242));
    }

    void folderBrowser() {
        const std::pair<QString, bool> paths[] = {
            {"/home/user/music", true}, {"/", true}, {"//server/share", false}, {"smb://server/share", false},
            {"sftp://host/dir", false}, {"relative/dir", false}, {"", false}, {"file:///tmp", false},
        };
        for (const auto& [path, ok] : paths) QVERIFY2(IsLocalFolderPath(path) == ok, qPrintable(path));

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        int reported = 0;
        // Counts only reports whose caption and text match exactly.
        const KErrorReporter report = [&](QWidget*, const QString& caption, const QString& text) {
            reported += caption == "Error" && text == "Failed get directory";
        };
        // The user chooses a local folder.
        bool nonNative = false;
        // The callback drives the dialog in place of a user and returns whether it was accepted.
        CWideString chosen = BrowseForFolder(nullptr, QStringLiteral("Cache folder"), true, [&](QFileDialog& d) {
            // Records whether the non-native dialog is used, which the next check requires.
            nonNative = d.testOption(QFileDialog::DontUseNativeDialog);
            d.setDirectory(dir.path());
            d.selectFile(dir.path());
            static_cast<QDialog&>(d).accept();
            return d.result() == QDialog::Accepted;
        }, report);
        QVERIFY(nonNative);
        QCOMPARE(chosen.ToQString(), dir.path());
        // A network path keeps OK disabled and the dialog open.
        bool okEnabled = true;
        chosen = BrowseForFolder(nullptr, QString(), true, [&](QFileDialog& d) {
            d.show();
            // Emitting currentChanged with a UNC path runs the folder validation against that
            // path.
            emit d.currentChanged(QStringLiteral("//server/share"));
            // The OK button lookup can return null. A missing button also counts as not enabled.
            okEnabled = FolderDialogOkButton(d) && FolderDialogOkButton(d)->isEnabled();
            d.hide();
            // Returning false means the dialog was cancelled.
            return false;
        }, report);
        QVERIFY(!okEnabled);
        QVERIFY(chosen.IsEmpty());
        QCOMPARE(reported, 0);  // cancelling is no failure
    }

    void folderBrowserFailure() {
        // The user chose, but the dialog gives no folder: the failure is
        // reported to the owner as "Failed get directory", with or without
        // validation, and nothing is returned.
        for (bool validate : {true, false}) {
            QWidget owner;
            QStringList reports;
            QWidget* reportedOwner = nullptr;
            // Runs with and without validation. In both cases the failure report must name the
            // owner passed in.
            const CWideString chosen = BrowseForFolder(&owner, QStringLiteral("Cache folder"), validate, [](QFileDialog& d) {
                // Clears both the directory and the selection, then reports acceptance, so the
                // dialog has no folder to return.
                d.setDirectory(QString());
                d.selectFile(QString());
                return true;
            }, [&](QWidget* o, const QString& caption, const QString& text) {
                reportedOwner = o;
                reports << caption + QLatin1Char('|') + text;
            });
            QVERIFY(chosen.IsEmpty());
            QCOMPARE(reports, QStringList{QStringLiteral("Error|Failed get directory")});
            QCOMPARE(reportedOwner, &owner);
        }
    }

    void wideStrings() {
        // Holds a two-byte UTF-8 letter, a character outside the BMP and two CJK characters.
        const std::u16string text = u"Müzik \U0001F3B5 日本";
        CWideString s;
        s = text;
        // Length counts UTF-16 code units, so the emoji counts twice. The string is 11 units long.
        QCOMPARE(s.Length(), text.size());
        const std::string narrow = s.Narrow();
        // Narrow yields UTF-8, since QString::fromStdString decodes UTF-8.
        QCOMPARE(QString::fromStdString(narrow), QString::fromStdU16String(text));
        // Worked sizes: 11 UTF-16 units become 18 UTF-8 bytes. That is 7 for "Müzik ", 4 for the
        // emoji, 1 for the space and 6 for the two CJK characters.
        QVERIFY(narrow.size() > text.size() + 5);  // more than the length plus a little
        s = std::u16string();
        QVERIFY(s.IsEmpty());
        QVERIFY(s.Narrow().empty());
    }

    void accessibility() {
        QWidget dialog;
        auto* item = new QLabel(QStringLiteral("Always on top"), &dialog);
        item->setProperty(kControlIdProperty, 1012);
        KButtonSkin button;
        const int ids[] = {236, 237, 237, 239};
        // Binds the skin button to dialog item 1012. The label's text becomes the button's
        // accessible name.
        QVERIFY(InitSkinButton(&dialog, button, 1012, ids, 4));
        button.SetStyle(KButton::kStyleLatching);
        button.ToolTip().SetText(QStringLiteral("Keep the window above others"));
        KScrollButtonSkin thumb(&dialog);
        thumb.setGeometry(10, 50, 10, 14);
        thumb.Attach(335);
        // Range and bounds are both 0 to 7,200,000, with the value at 3,600,000, which the slider
        // reads out as "01:00:00:000".
        thumb.SetRange(7200000);
        thumb.SetBounds(0, 7200000);
        thumb.SetValue(3600000);
        CShowTime time(&dialog);
        KTimecode t;
        // 3,723,000 ms is 1 h 2 min 3 s, read out as "01:02:03".
        t.AssignMilliseconds(3723000);
        time.SetTime(t);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        QAccessibleInterface* b = QAccessible::queryAccessibleInterface(&button);
        QVERIFY(b);
        QCOMPARE(b->role(), QAccessible::Button);
        QCOMPARE(b->text(QAccessible::Name), QStringLiteral("Always on top"));
        QCOMPARE(b->text(QAccessible::Description), QStringLiteral("Keep the window above others"));
        QVERIFY(b->state().checkable);
        QVERIFY(!b->state().checked);
        int commands = 0;
        // Counts command signals. QTRY_COMPARE allows for delivery after doAction returns.
        connect(&button, &KWndSkin::command, this, [&] { ++commands; });
        // Pressing through accessibility latches the button, just as a click would.
        b->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(b->state().checked);  // latched
        QTRY_COMPARE(commands, 1);
        button.setEnabled(false);
        QVERIFY(b->state().disabled);

        QAccessibleInterface* s = QAccessible::queryAccessibleInterface(&thumb);
        QCOMPARE(s->role(), QAccessible::Slider);
        QAccessibleValueInterface* v = s->valueInterface();
        QVERIFY(v);
        QCOMPARE(v->currentValue().toLongLong(), 3600000);
        QCOMPARE(v->maximumValue().toLongLong(), 7200000);
        QCOMPARE(s->text(QAccessible::Value), QStringLiteral("01:00:00:000"));
        // A value past the maximum is clamped to 7,200,000.
        v->setCurrentValue(qint64(7200000 + 5));
        QCOMPARE(thumb.GetValue(), 7200000);

        QAccessibleInterface* d = QAccessible::queryAccessibleInterface(&time);
        QCOMPARE(d->role(), QAccessible::StaticText);
        QCOMPARE(d->text(QAccessible::Value), QStringLiteral("01:02:03"));

        CLabel link(&dialog);
        link.SetText(QStringLiteral("example.org")).SetLink(true, false);
        QStringList opened;
        // Replaces URL opening so the press is only recorded, by host.
        link.SetOpener([&](const QUrl& url) { opened << url.host(); return true; });
        QAccessibleInterface* l = QAccessible::queryAccessibleInterface(&link);
        QCOMPARE(l->role(), QAccessible::Link);
        QCOMPARE(l->text(QAccessible::Name), QStringLiteral("example.org"));
        l->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(opened, QStringList{QStringLiteral("example.org")});

        KPopupManager manager(600000, 2);
        // Popups are exposed to screen readers as alert messages, named by their text.
        KAnimatedPopup* notice = manager.ShowPopup(QStringLiteral("The cache is almost full"));
        QAccessibleInterface* n = QAccessible::queryAccessibleInterface(notice);
        QCOMPARE(n->role(), QAccessible::AlertMessage);
        QCOMPARE(n->text(QAccessible::Name), QStringLiteral("The cache is almost full"));
    }

    void tabFollowsTheScreen() {
        // Controls made in another order than they stand: Tab reads them row
        // by row, left to right; a hidden placeholder and the inner field of
        // a spin box are not stops of their own; a tall list heads its row.
        struct Place {
            const char* name;
            QRect rect;
        };
        // The controls are created out of screen order. back5 sits one pixel lower than back, yet
        // it is read in the same row, between back and play.
        const Place made[] = {{"play", {80, 100, 30, 20}}, {"record", {120, 100, 30, 20}}, {"back", {10, 100, 30, 20}},
                              {"close", {200, 4, 14, 14}}, {"help", {160, 4, 14, 14}}, {"list", {10, 30, 60, 60}},
                              {"spin", {100, 60, 60, 20}}, {"side", {100, 30, 60, 20}}, {"back5", {45, 101, 30, 20}}};
        // The tall list (y 30..90) heads the second row. side and spin follow it, though spin is
        // at y=60.
        const QStringList expected = {"help", "close", "list", "side", "spin", "back", "back5", "play", "record"};
        // A window of its own among the children (a glued list) is no part of
        // the order, and no control is ordered across windows.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("setTabOrder")));
        // The same order is expected from the global keeper and from a direct SetTabOrderByPlace
        // call.
        for (bool keeper : {false, true}) {
            QWidget window;
            window.resize(240, 140);
            // A separate top-level window among the children. Its two buttons must stay out of the
            // order.
            auto* glued = new QWidget(&window, Qt::Window);
            for (int i = 0; i < 2; ++i) new QPushButton(QStringLiteral("row"), glued);
            for (const Place& p : made) {
                QWidget* w = QString(p.name) == "spin" ? static_cast<QWidget*>(new QSpinBox(&window))
                                                         : new QPushButton(QString::fromUtf8(p.name), &window);
                w->setObjectName(QString::fromUtf8(p.name));
                w->setGeometry(p.rect);
            }
            // At (0,0) the placeholder would come first if it were counted, but it is hidden.
            auto* placeholder = new QPushButton(&window);
            placeholder->setGeometry(0, 0, 5, 5);
            placeholder->hide();
            if (keeper) KTabOrderKeeper::Install();
            else SetTabOrderByPlace(&window);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QStringList order;
            QWidget* w = window.findChild<QWidget*>(QStringLiteral("help"));
            w->setFocus();
            QTRY_VERIFY(w->hasFocus());
            // The control that has the focus (a spin box gives it to its field).
            auto focused = [&] {
                QWidget* f = QApplication::focusWidget();
                while (f && !expected.contains(f->objectName())) f = f->parentWidget();
                return f ? f->objectName() : QString();
            };
            // Records focus before each of nine Tab presses. Every expected control is therefore
            // seen exactly once.
            for (int i = 0; i < expected.size(); ++i) {
                order << focused();
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            QCOMPARE(order, expected);
            // The ninth press wraps the focus back to the first control.
            QCOMPARE(focused(), QStringLiteral("help"));  // round again
        }
    }
};

// Creates the application and runs each private slot as a test.
QTEST_MAIN(SkinCommonTest)
#include "SkinCommonTest.moc"
