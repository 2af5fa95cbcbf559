/*
 * A QLineEdit whose text is kept as the formatted m_value, "hh:mm:ss.hh", or empty while the value
 * is invalid. Edits change m_value first, whether by a step, a typed digit or a pasted whole time.
 * FormatText then rewrites the text and reselects the edited field, so the selection covers one
 * two-character field. keyPressEvent decides which keys reach QLineEdit at all, and a textChanged
 * handler restores any text that arrived another way. The parent hears of each keyed change
 * through notify.
 */
#include "desktop/controls/KTimecodeCtrl.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QRegularExpression>

namespace {

struct FieldRange {
    int start, end;
};
// Character ranges of the four fields in "hh:mm:ss.hh", end exclusive: hours 0-2, minutes 3-5,
// seconds 6-8 and hundredths 9-11.
constexpr FieldRange kFields[] = {{0, 2}, {3, 5}, {6, 8}, {9, 11}};
constexpr int kTextLength = 11;

int FieldValue(const KTimecode& t, KTimecodeCtrl::Field f) {
    switch (f) {
        case KTimecodeCtrl::kHours: return t.GetHours();
        case KTimecodeCtrl::kMinutes: return t.GetMinutes();
        case KTimecodeCtrl::kSeconds: return t.GetSeconds();
        // Every other field, kHundredths included, maps to the frames count.
        default: return t.GetFrames();
    }
}

void SetField(KTimecode& t, KTimecodeCtrl::Field f, int v) {
    switch (f) {
        case KTimecodeCtrl::kHours: t.SetHours(v); break;
        case KTimecodeCtrl::kMinutes: t.SetMinutes(v); break;
        case KTimecodeCtrl::kSeconds: t.SetSeconds(v); break;
        default: t.SetFrames(v); break;
    }
}

}  // namespace

KTimecodeCtrl::KTimecodeCtrl(QWidget* parent) : QLineEdit(parent) {
    // The field starts without a value, so the first FormatText leaves the text empty.
    m_value.SetInvalid(true);
    setDragEnabled(false);
    setAcceptDrops(false);
    setMaxLength(kTextLength);
    // Any change that did not come through the keys (paste, cut, drop, undo)
    // is put back to the value.
    connect(this, &QLineEdit::textChanged, this, [this] {
        // FormatText blocks signals while it sets the text, so this handler does not trigger
        // itself.
        if (text() != ValueText()) FormatText();
    });
    FormatText();
}

int KTimecodeCtrl::FieldLimit(Field field) {
    switch (field) {
        case kHours: return 99;
        case kMinutes:
        case kSeconds: return 59;
        // Hundredths are bounded by the timecode rate, which is read on each call.
        default: return static_cast<int>(KTimecode::GetRate());
    }
}

void KTimecodeCtrl::SetTimecode(const KTimecode& value, bool storeCopy, bool reformat) {
    m_value = value;
    // The stored copy changes only on request; GetStoredCopy returns it unchanged by any later
    // edit.
    if (storeCopy) m_stored = value;
    if (reformat) FormatText();
}

QString KTimecodeCtrl::ValueText() const {
    // A field without a value shows nothing (in the hundredths mode a value
    // is never without one: making it so clears it to zero).
    if (m_value.IsInvalid()) return QString();
    return QString::asprintf("%02d:%02d:%02d.%02d", m_value.GetHours(), m_value.GetMinutes(), m_value.GetSeconds(),
                             m_value.GetFrames());
}

void KTimecodeCtrl::FormatText() {
    const QString formatted = ValueText();
    if (formatted != text()) {
        // setText moves the caret, so the field that was under it is selected again afterwards.
        // This happens only while the field has the focus, and only when there is text.
        const Field selected = m_hasFocus && !formatted.isEmpty() ? FieldAtCaret() : kNone;
        const QSignalBlocker block(this);
        setText(formatted);
        if (selected != kNone) SelectField(selected);
    }
    // Emitted on every call, even when the text was already correct.
    emit notify(kFormatted);
}

KTimecodeCtrl::Field KTimecodeCtrl::FieldAtCaret() const {
    // With a selection, its end is what counts. A caret at 2 gives kHours, at 3 gives kMinutes,
    // and at 11 gives kHundredths; a selection of 3-5 ends at 5 and gives kMinutes.
    const int caretEnd = hasSelectedText() ? selectionEnd() : cursorPosition();
    if (caretEnd > kTextLength) return kNone;
    Field found = kNone;
    for (int i = 0; i < 4; ++i)
        if (kFields[i].start <= caretEnd) found = static_cast<Field>(i);
    return found;
}

void KTimecodeCtrl::SelectField(Field field) {
    if (field == kNone) return;
    const FieldRange r = kFields[field];
    setSelection(r.start, r.end - r.start);
}

void KTimecodeCtrl::StepField(Field field, int delta) {
    // Stepping a field that has no value starts from 00:00:00.00.
    if (m_value.IsInvalid()) m_value.Zero();
    SetField(m_value, field, FieldValue(m_value, field) + delta);
    FormatText();
    SelectField(field);
}

void KTimecodeCtrl::TypeDigit(Field field, int digit) {
    if (m_value.IsInvalid()) m_value.Zero();
    // The field's two characters and the new digit, cut to the last two.
    const int typed = FieldValue(m_value, field) % 10 * 10 + digit;
    SetField(m_value, field, typed > FieldLimit(field) ? digit : typed);
    FormatText();
    SelectField(field);
}

bool KTimecodeCtrl::TakeWholeTime(const QString& text) {
    // Each field takes one or two digits, and the last separator may be '.' or ':', with spaces
    // allowed around the whole: "1:2:3:4" becomes 01:02:03.04.
    static const QRegularExpression whole(QStringLiteral("^\\s*(\\d{1,2}):(\\d{1,2}):(\\d{1,2})[.:](\\d{1,2})\\s*$"));
    const QRegularExpressionMatch m = whole.match(text);
    if (!m.hasMatch()) return false;
    KTimecode value;
    value.Zero();
    for (int f = kHours; f <= kHundredths; ++f) {
        // Capture group f + 1 holds field f, since kHours is 0.
        const int v = m.captured(f + 1).toInt();
        // A single field over its limit rejects the whole text. The value is built in a local, so
        // m_value is left untouched.
        if (v > FieldLimit(static_cast<Field>(f))) return false;
        SetField(value, static_cast<Field>(f), v);
    }
    m_value = value;
    FormatText();
    SelectField(kHundredths);
    return true;
}

void KTimecodeCtrl::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    if (e->matches(QKeySequence::Paste)) {
        // Paste never reaches QLineEdit. Only a valid whole time changes the value, and only then
        // does kKeyChanged follow.
        if (!m_readOnly && TakeWholeTime(QGuiApplication::clipboard()->text())) emit notify(kKeyChanged);
        e->accept();
        return;
    }
    // Tab and Backtab move the focus as in any field.
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier) &&
                                                         !e->matches(QKeySequence::Paste) &&
                                                         !e->matches(QKeySequence::Cut) &&
                                                         !e->matches(QKeySequence::Undo) &&
                                                         !e->matches(QKeySequence::Redo) &&
                                                         !e->matches(QKeySequence::DeleteEndOfWord) &&
                                                         !e->matches(QKeySequence::DeleteStartOfWord))) {
        // Other Ctrl and Alt combinations, such as copy and select all, keep QLineEdit's handling.
        // The editing shortcuts listed above stay here and are swallowed below.
        QLineEdit::keyPressEvent(e);
        return;
    }
    const Field field = FieldAtCaret();
    bool handled = true;
    if (key == Qt::Key_Left) {
        // Left from hours stays on hours; with no field under the caret, it goes to the last
        // field.
        if (field > kHours) SelectField(static_cast<Field>(field - 1));
        else if (field == kNone) SelectField(kHundredths);
    } else if (key == Qt::Key_Right) {
        if (field != kNone && field < kHundredths) SelectField(static_cast<Field>(field + 1));
    } else if (key == Qt::Key_Up || key == Qt::Key_Down) {
        // A read-only field, or one with no field under the caret, ignores Up and Down.
        if (!m_readOnly && field != kNone) {
            StepField(field, key == Qt::Key_Up ? 1 : -1);
            emit notify(kKeyChanged);
        }
    } else if (key == Qt::Key_Colon || key == Qt::Key_Period) {
        // Typing a whole time: the separator goes on to the next field.
        if (field != kNone && field < kHundredths) SelectField(static_cast<Field>(field + 1));
    } else if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        if (!m_readOnly && field != kNone) {
            TypeDigit(field, key - Qt::Key_0);
            emit notify(kKeyChanged);
        }
    } else if (key == Qt::Key_Home || key == Qt::Key_End || key == Qt::Key_Escape || key == Qt::Key_Return ||
               key == Qt::Key_Enter || (key >= Qt::Key_F1 && key <= Qt::Key_F35)) {
        // These keys keep QLineEdit's own handling; they are the only ones besides Tab and the
        // shortcuts above.
        handled = false;
    }
    // Everything else (letters, punctuation, Insert, Delete, Backspace,
    // paste, cut, undo) is swallowed: the text stays the value's.
    if (!handled) QLineEdit::keyPressEvent(e);
    else e->accept();
}

void KTimecodeCtrl::mouseReleaseEvent(QMouseEvent* e) {
    QLineEdit::mouseReleaseEvent(e);
    // After the click has placed the caret, the whole field under it is selected.
    if (!m_readOnly) SelectField(FieldAtCaret());
}

void KTimecodeCtrl::focusInEvent(QFocusEvent* e) {
    QLineEdit::focusInEvent(e);
    if (!m_readOnly) SelectField(FieldAtCaret());
    // kFocusGained is emitted before m_hasFocus is set, so a FormatText run from its handler does
    // not reselect a field.
    emit notify(kFocusGained);
    m_hasFocus = true;
}

void KTimecodeCtrl::focusOutEvent(QFocusEvent* e) {
    // Cleared before the base handler runs, so any reformat from there on selects nothing.
    m_hasFocus = false;
    QLineEdit::focusOutEvent(e);
}

// No context menu is shown, so its paste, delete and undo cannot reach the text.
void KTimecodeCtrl::contextMenuEvent(QContextMenuEvent* e) { e->accept(); }

// Input-method text is dropped, so only key events type digits.
void KTimecodeCtrl::inputMethodEvent(QInputMethodEvent* e) { e->accept(); }
