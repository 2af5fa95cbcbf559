/*
 * A slider thumb that shows its position as a time. It converts between a value, in milliseconds
 * from m_low, and a pixel offset along its track. Attach records its starting x and its travel,
 * SetRange and SetBounds set the scale and the time window, and SetValue places the thumb, updates
 * its text and tooltip, and reports changes to accessibility. Both dragging and the keys end up in
 * SetValue, and each release or key move posts kReleasedCommand.
 */
#include "desktop/controls/KScrollButtonSkin.h"

#include "desktop/controls/KSkinAccessible.h"
#include "service/foundation/KTimecode.h"

#include <QKeyEvent>

#include <algorithm>

KScrollButtonSkin::KScrollButtonSkin(QWidget* parent) : KButtonSkin(parent) {}

void KScrollButtonSkin::Attach(int trackLength) {
    m_offset = x();
    // Travel is the track length less the thumb width, and never negative: a 10 px thumb on a 335
    // px track has 325 px of travel.
    m_travel = std::max(0, trackLength - width());
    SetText(QStringLiteral("0"));
}

void KScrollButtonSkin::SetBounds(qint64 low, qint64 high) {
    m_low = low;
    m_high = high;
}

QString KScrollButtonSkin::FormatTime(qint64 milliseconds) {
    KTimecode tc;
    tc.AssignMilliseconds(std::max<qint64>(0, milliseconds));
    // With hundredths as frames, times ten gives milliseconds: 23 frames print as 230.
    return QString::asprintf("%.2d:%.2d:%.2d:%.3d", tc.GetHours(), tc.GetMinutes(), tc.GetSeconds(),
                             tc.GetFrames() * 10);
}

void KScrollButtonSkin::SetValue(qint64 v) {
    // A value outside 0 to m_high - m_low is ignored, and the thumb stays where it is.
    if (v < 0 || v > m_high - m_low) return;
    // Example: 325 px of travel, a range of 5 h and a value of 3 h give 325 * 3 / 5 = 195 px.
    qint64 pixel = m_range > 0 ? static_cast<qint64>(m_travel) * v / m_range : 0;
    // A value beyond m_range is capped. A range of 1 h and a value of 2 h give 650 px, which is
    // cut to 325 px, and the stored value becomes 1 h.
    if (pixel > m_travel) {
        pixel = m_travel;
        v = m_range;
    }
    m_pixel = static_cast<int>(pixel);
    const bool changed = v != m_value;
    m_value = v;
    // The text shows m_low plus the value, so with m_low at 1 h a value of 2 h 1.23 s reads
    // 03:00:01:230.
    SetText(FormatTime(m_low + v));
    if (QWidget* parent = parentWidget()) {
        m_toolTip.MoveTo(parent->mapToGlobal(QPoint(m_offset + m_pixel, y() - 20)));
    }
    const QPoint target(m_offset + m_pixel, y());
    if (pos() != target) move(target);
    // Accessibility is told only of a real change of value.
    if (changed) AnnounceValue(this, m_value);
}

void KScrollButtonSkin::OnLButtonDown(const QPoint& pos, const QPoint& globalPos) {
    m_dragging = true;
    m_anchor = pos.x();
    if (!(m_state & kPressed)) {
        m_state |= kPressed;
        Changed();
    }
    Q_UNUSED(globalPos);
}

void KScrollButtonSkin::OnMouseMove(const QPoint& pos) {
    if (!m_dragging) {
        KButtonSkin::OnMouseMove(pos);
        return;
    }
    // Mouse positions are in the thumb's own coordinates, which move with it:
    // a point left of the thumb is a negative x, and the thumb follows it there.
    const qint64 p = std::max<qint64>(0, qint64(m_pixel) - m_anchor + pos.x());
    // No travel: every point is the start.
    const qint64 v = m_travel > 0 ? (m_range * p + m_travel / 2) / m_travel : 0;
    // p is rounded to the nearest value: p = 162 on 325 px of travel gives (range * 162 + 162) /
    // 325.
    const qint64 a = m_high - m_low;
    // A value within kSnapMs of the end, or past it, snaps to the end.
    if (a - v >= kSnapMs && v <= a) SetValue(v);
    else SetValue(a);
}

void KScrollButtonSkin::OnLButtonUp(const QPoint&, const QPoint&) {
    m_dragging = false;
    m_state &= static_cast<uint8_t>(~kPressed);
    Changed();
    // Each release, whether or not the thumb moved, posts kReleasedCommand.
    PostCommand(kReleasedCommand);
}

void KScrollButtonSkin::MoveTo(qint64 v) {
    // Clamped to 0 through m_high - m_low, so a step past either end lands on that end instead of
    // being ignored by SetValue.
    SetValue(std::clamp<qint64>(v, 0, std::max<qint64>(0, m_high - m_low)));
    // Each move ends like a release of a drag.
    PostCommand(kReleasedCommand);
}

void KScrollButtonSkin::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        // Left and Right move by kKeyStepMs. Home and End go to the two bounds.
        case Qt::Key_Left: MoveTo(m_value - kKeyStepMs); break;
        case Qt::Key_Right: MoveTo(m_value + kKeyStepMs); break;
        case Qt::Key_Home: MoveTo(0); break;
        case Qt::Key_End: MoveTo(m_high - m_low); break;
        default: KButtonSkin::keyPressEvent(e); break;
    }
}
