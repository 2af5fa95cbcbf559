// The time and percentage displays and the time-code entry field, by key
// and mouse.
#include "desktop/controls/tests/support/PaintCounter.h"
#include "desktop/controls/tests/support/SkinTestUtil.h"

#include "desktop/controls/CShowTime.h"
#include "desktop/controls/CShowTimeBckg.h"
#include "desktop/controls/KShowPercentsCtrl.h"
#include "desktop/controls/KSkinManifest.h"
#include "desktop/controls/KSkinResources.h"
#include "desktop/controls/KTimecodeCtrl.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

namespace {

// Bitmap ids indexed by digit value, 0 through 9, with the colon bitmap last (probed as 308
// below); the percent display gets only the first ten.
const std::vector<int> kSmallDigits = {298, 299, 301, 302, 303, 304, 305, 306, 307, 297, 308};

// Builds a time code from hours, minutes, seconds and a last field that this test's rate mode
// reads as hundredths; each value is narrowed to a BYTE, so the tests keep them small.
KTimecode Tc(int h, int m, int s, int f) {
    KTimecode t;
    t.Set(static_cast<BYTE>(h), static_cast<BYTE>(m), static_cast<BYTE>(s), static_cast<BYTE>(f));
    return t;
}

// True when the digit bitmap `id` stands at x in the image (all its probes).
bool DigitAt(const QImage& img, int x, int id) {
    // Each probe is a pixel offset within the bitmap and the colour expected there; the alpha byte
    // is masked off so only RGB is compared, and the first mismatch rejects the position.
    for (const SSkinProbe& p : KSkinManifest::Probes(id))
        if ((img.pixel(p.at + QPoint(x, 0)) & 0xFFFFFF) != p.rgb) return false;
    return true;
}

}  // namespace

class SkinEntryTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before all the tests so that time codes carry hundredths; the test that switches
    // the mode restores this one on exit.
    void initTestCase() { KTimecode::SetRateMode(KTimecode::kHundredthsMode); }

    void percentShowsBothDigits() {
        KShowPercentsCtrl pc;
        pc.resize(24, 14);
        pc.SetBitmaps(LoadSkinPixmaps(std::vector<int>(kSmallDigits.begin(), kSmallDigits.begin() + 10)));
        pc.SetPercent(7);
        const QImage img = pc.grab().toImage();
        // 7 is drawn as two digits, 0 then 7: the second starts one digit width plus a 3 px gap
        // after the first.
        const int w0 = KSkinManifest::BitmapSize(298).width();
        if (!DigitAt(img, 0, 298) || !DigitAt(img, w0 + 3, 306)) {
            SaveFailureImage(img, "percent");
            QFAIL("07 is not shown");
        }
        // The text form drops the leading zero that the bitmaps show.
        QCOMPARE(pc.Text(), QStringLiteral("7%"));
    }

    void displaysRedrawOnlyOnChange() {
        CShowTime t;
        t.resize(80, 14);
        t.SetBitmaps(LoadSkinPixmaps(kSmallDigits));
        KShowPercentsCtrl pc;
        pc.resize(24, 14);
        t.show();
        pc.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t));
        QVERIFY(QTest::qWaitForWindowExposed(&pc));
        t.SetTime(Tc(1, 2, 3, 0));
        pc.SetPercent(40);
        QTRY_COMPARE(t.Text(), QStringLiteral("01:02:03"));
        // Lets the paints from the first values finish before counting starts, so only paints
        // caused by the loop are counted.
        QApplication::processEvents();
        PaintCounter timePaints(&t), percentPaints(&pc);
        // A poll every 100 ms for 10 s with unchanged values: 100 calls.
        for (int i = 0; i < 100; ++i) {
            // i stays below 100, so this walks the hundredths through 0 to 99 while the shown
            // hh:mm:ss never changes; any repaint here would be wasted.
            t.SetTime(Tc(1, 2, 3, i % 100));  // only the hundredths differ
            pc.SetPercent(40);
            QApplication::processEvents();
        }
        QCOMPARE(timePaints.count, 0);
        QCOMPARE(percentPaints.count, 0);
        // A change in the seconds does alter the shown text; QTRY waits because the paint arrives
        // through the event loop.
        t.SetTime(Tc(1, 2, 4, 0));
        QTRY_VERIFY(timePaints.count > 0);
    }

    void timeDigitsAndColons() {
        CShowTimeBckg t;
        t.resize(92, 20);
        t.SetBitmaps(LoadSkinPixmaps(kSmallDigits));
        t.SetBackground(QPixmap::fromImage(LoadSkinBitmap(512)));
        t.SetMargins(8, 4);
        t.SetTime(Tc(12, 34, 56, 78));
        // grab renders the widget off screen, so this test needs no shown window.
        const QImage img = t.grab().toImage();
        // Digits 8 px wide, colons 2 px, each item 3 px after the previous.
        const int digitIds[] = {299, 301, 302, 303, 304, 305};
        // Traced from the 8 px left margin: 8, then 8+8+3=19, a colon at 19+8+3=30, then
        // 30+2+3=35, 46, a colon at 57, 62, 73; the hundredths 78 are not drawn.
        const int xs[] = {8, 19, 35, 46, 62, 73};
        for (int i = 0; i < 6; ++i) {
            // Drops the 4 px top margin so that probes relative to a digit's top-left corner line
            // up with y 0, as DigitAt expects.
            QImage digits = img.copy(0, 4, img.width(), 12);
            if (!DigitAt(digits, xs[i], digitIds[i])) {
                SaveFailureImage(img, QStringLiteral("digit%1").arg(i));
                QFAIL("digit misplaced");
            }
        }
        // The colon's top dot, centred against the digit height (12 vs 6).
        const SSkinProbe colon = KSkinManifest::Probes(308).front();
        // x 30 is the first colon's position in the trace above.
        QVERIFY(PixelIs(img, QPoint(30, 4 + 3) + colon.at, colon.rgb, "colon"));
        // The background shows where nothing is drawn.
        QVERIFY(PixelIs(img, QPoint(1, 1), KSkinManifest::Probes(512).front().rgb, "background"));
    }

    void typingIntoFields() {
        struct Case {
            const char* name;
            QString start;
            KTimecodeCtrl::Field field;
            QString keys;  // digits, or u/d for Up/Down
            QString expected;
        };
        // Each case uses a fresh editor: 123 leaves 23 and 7 after 59 gives 07, so typed digits
        // keep the field in range; Up and Down carry into neighbouring fields and wrap at the
        // ends; 99 reaches the top of the hours.
        const Case cases[] = {
            {"1, 2, 3 into minutes", "00:00:00.00", KTimecodeCtrl::kMinutes, "123", "00:23:00.00"},
            {"7 after 59 minutes", "00:59:00.00", KTimecodeCtrl::kMinutes, "7", "00:07:00.00"},
            {"up on 59 seconds", "00:00:59.00", KTimecodeCtrl::kSeconds, "u", "00:01:00.00"},
            {"down on hours 00", "00:10:00.00", KTimecodeCtrl::kHours, "d", "99:10:00.00"},
            {"up on the largest value", "99:59:59.99", KTimecodeCtrl::kHundredths, "u", "00:00:00.00"},
            {"hours take 99", "00:00:00.00", KTimecodeCtrl::kHours, "99", "99:00:00.00"},
            {"hundredths", "00:00:00.00", KTimecodeCtrl::kHundredths, "57", "00:00:00.57"},
        };
        for (const Case& c : cases) {
            KTimecodeCtrl edit;
            KTimecode start;
            // Splits the start text on both separators into hours, minutes, seconds and
            // hundredths.
            const QStringList parts = c.start.split(QRegularExpression("[:.]"));
            start.Set(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
            edit.SetTimecode(start, false, true);
            edit.show();
            QVERIFY(QTest::qWaitForWindowExposed(&edit));
            edit.SelectField(c.field);
            int changed = 0;
            // Counts only kKeyChanged notifications; the connection ends with each case's editor,
            // so cases never add to each other's count.
            connect(&edit, &KTimecodeCtrl::notify, this, [&](int code) { changed += code == KTimecodeCtrl::kKeyChanged; });
            for (QChar k : c.keys) {
                if (k == 'u') QTest::keyClick(&edit, Qt::Key_Up);
                else if (k == 'd') QTest::keyClick(&edit, Qt::Key_Down);
                else QTest::keyClick(&edit, static_cast<Qt::Key>(Qt::Key_0 + k.digitValue()));
            }
            QVERIFY2(edit.text() == c.expected, qPrintable(QString(c.name) + ": " + edit.text()));
            // One change notification for each key, whether digit or arrow.
            QCOMPARE(changed, c.keys.size());
            QCOMPARE(edit.FieldAtCaret(), c.field);  // the field stays selected
            // A two-character selection means the whole field stays highlighted, ready for the
            // next key.
            QCOMPARE(edit.selectedText().size(), 2);
        }
    }

    void wholeTimeTypedOrPasted() {
        // A whole time as the user types it (separators included) or pastes
        // it; a paste of anything else leaves the value as it was.
        struct Case {
            const char* name;
            bool paste;
            QString input;
            QString expected;
        };
        const Case cases[] = {
            {"typed", false, "00:00:20.00", "00:00:20.00"},
            {"typed, hours first", false, "01:02:03.04", "01:02:03.04"},
            {"pasted", true, "00:00:20.00", "00:00:20.00"},
            {"pasted with spaces", true, " 12:34:56.78\n", "12:34:56.78"},
            {"pasted part of a time", true, "12:34", "00:00:05.00"},
            {"pasted past a limit", true, "00:61:00.00", "00:00:05.00"},
        };
        for (const Case& c : cases) {
            KTimecodeCtrl edit;
            KTimecode start;
            // 00:00:05.00 is what a rejected paste must leave, as the last two cases expect.
            start.Set(0, 0, 5, 0);
            edit.SetTimecode(start, false, true);
            edit.show();
            QVERIFY(QTest::qWaitForWindowExposed(&edit));
            // The caret starts in the hours so the whole time goes in from its first field.
            edit.SelectField(KTimecodeCtrl::kHours);
            if (c.paste) {
                QApplication::clipboard()->setText(c.input);
                // The paste shortcut, as a user presses it, rather than a call to paste().
                QTest::keySequence(&edit, QKeySequence::Paste);
            } else {
                QTest::keyClicks(&edit, c.input);
            }
            QVERIFY2(edit.text() == c.expected, qPrintable(QString(c.name) + ": " + edit.text()));
        }
    }

    void arrowsMoveBetweenFields() {
        KTimecodeCtrl edit;
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        edit.SelectField(KTimecodeCtrl::kHours);
        // Left from the first field stays in it.
        QTest::keyClick(&edit, Qt::Key_Left);
        QCOMPARE(edit.FieldAtCaret(), KTimecodeCtrl::kHours);
        // The repeated hundredths checks that Right from the last field stays there too.
        for (auto f : {KTimecodeCtrl::kMinutes, KTimecodeCtrl::kSeconds, KTimecodeCtrl::kHundredths,
                       KTimecodeCtrl::kHundredths}) {
            QTest::keyClick(&edit, Qt::Key_Right);
            QCOMPARE(edit.FieldAtCaret(), f);
        }
        // A default-constructed editor shows zeros, so the last field reads 00.
        QCOMPARE(edit.selectedText(), QStringLiteral("00"));
    }

    void textNeverDiffersFromTheValue() {
        QWidget form;
        auto* edit = new KTimecodeCtrl(&form);
        auto* next = new QLineEdit(&form);
        next->move(0, 40);
        KTimecode v;
        // 5 h is 18,000,000 ms, plus 1234 ms: shown as 05:00:01.23, the 4 ms lost to hundredths,
        // which is why the value read back at the end is 1230.
        v.AssignMilliseconds(5LL * 3600000 + 1234);
        edit->SetTimecode(v, true, true);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The Tab check at the end needs the editor to hold the focus first.
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        const QString shown = edit->text();
        QCOMPARE(shown, QStringLiteral("05:00:01.23"));
        edit->SelectField(KTimecodeCtrl::kSeconds);
        // Editing keys and characters that are not digits; none of them may change the text.
        for (auto key : {Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_A, Qt::Key_Colon, Qt::Key_Insert, Qt::Key_Space})
            QTest::keyClick(edit, key);
        QCOMPARE(edit->text(), shown);
        QApplication::clipboard()->setText(QStringLiteral("junk \U0001F600"));
        QTest::keySequence(edit, QKeySequence::Paste);
        // paste() is a QLineEdit slot that bypasses key events, so it is tried as well as the
        // shortcut.
        edit->paste();
        QCOMPARE(edit->text(), shown);
        edit->selectAll();
        // Cut, and the undo and insert below, are QLineEdit's own editing calls rather than keys.
        edit->cut();
        QCOMPARE(edit->text(), shown);
        edit->undo();
        edit->insert(QStringLiteral("12"));
        QCOMPARE(edit->text(), shown);
        QTest::keySequence(edit, QKeySequence::Undo);
        QCOMPARE(edit->text(), shown);
        QCOMPARE(edit->GetTimecode().ToMilliseconds(), 5LL * 3600000 + 1230);
        // Tab still moves the focus on.
        QTest::keyClick(edit, Qt::Key_Tab);
        // QTRY because the focus change is delivered through events.
        QTRY_VERIFY(next->hasFocus());
    }

    void aFieldWithoutValueTakesNoText() {
        // Outside the hundredths mode a value can be "none": its field shows
        // nothing, and text that bypasses the keys (a middle-click paste, an
        // insert) is put back to nothing, not left standing.
        struct ModeGuard {
            // Restores the mode on every exit, including the early return a failed QCOMPARE makes,
            // so later tests keep hundredths.
            ~ModeGuard() { KTimecode::SetRateMode(KTimecode::kHundredthsMode); }
        } guard;
        KTimecode::SetRateMode(1);
        KTimecodeCtrl edit;
        // In this mode a default-constructed value is none.
        QVERIFY(edit.GetTimecode().IsInvalid());
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        QCOMPARE(edit.text(), QString());
        edit.insert(QStringLiteral("junk text"));
        QCOMPARE(edit.text(), QString());
        QApplication::clipboard()->setText(QStringLiteral("12:34"));
        edit.paste();
        QCOMPARE(edit.text(), QString());
        QVERIFY(edit.GetTimecode().IsInvalid());
        // A digit typed into the empty field (its caret in the hours) gives
        // it a value; text pasted then goes too.
        QTest::keyClick(&edit, Qt::Key_4);
        QCOMPARE(edit.text(), QStringLiteral("04:00:00.00"));
        edit.insert(QStringLiteral("junk"));
        QCOMPARE(edit.text(), QStringLiteral("04:00:00.00"));
        // Made "none" again, the field empties.
        KTimecode none;
        none.SetInvalid(true);
        edit.SetTimecode(none, false, true);
        QCOMPARE(edit.text(), QString());
    }

    void readOnlyAndClicks() {
        KTimecodeCtrl edit;
        edit.resize(120, 24);
        // Read-only blocks the digit and Up below, but, as the check after Right shows, not moving
        // between fields.
        edit.SetReadOnlyField(true);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        edit.SelectField(KTimecodeCtrl::kMinutes);
        QTest::keyClick(&edit, Qt::Key_5);
        QTest::keyClick(&edit, Qt::Key_Up);
        QCOMPARE(edit.text(), QStringLiteral("00:00:00.00"));
        QTest::keyClick(&edit, Qt::Key_Right);
        QCOMPARE(edit.FieldAtCaret(), KTimecodeCtrl::kSeconds);
        // Not read-only: a click selects the field under the caret.
        edit.SetReadOnlyField(false);
        // Puts the caret in the hours first, so finding it in the seconds afterwards proves that
        // the click moved it.
        edit.setCursorPosition(0);
        // Seven characters end just after the first seconds digit; 4 px more aims at the second
        // one, inside the seconds field.
        const int x = QFontMetrics(edit.font()).horizontalAdvance(QStringLiteral("00:00:0")) + 4;
        QTest::mouseClick(&edit, Qt::LeftButton, {}, QPoint(x, edit.height() / 2));
        QCOMPARE(edit.FieldAtCaret(), KTimecodeCtrl::kSeconds);
        QCOMPARE(edit.selectedText().size(), 2);
    }
};

// Creates the QApplication that the widgets, the clipboard and the event processing above need,
// then runs each private slot as a test.
QTEST_MAIN(SkinEntryTest)
#include "SkinEntryTest.moc"
