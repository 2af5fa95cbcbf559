/*
 * Holds up to m_maxCount notices in slots counted upward from the bottom of the primary screen's
 * work area. ShowPopup takes the lowest empty slot, or frees the top one by hiding the notice in
 * slot 0. CleanUp runs each time a notice hides: it drops every hidden notice and packs the rest
 * downward. The slots are QPointers, so a notice deleted elsewhere reads as an empty slot.
 */
#include "desktop/controls/KPopupManager.h"

#include "desktop/controls/KAnimatedPopup.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

// A maxCount below 1 is raised to 1, so there is at least one slot.
KPopupManager::KPopupManager(int displayMs, int maxCount)
    : m_displayMs(displayMs), m_maxCount(std::max(1, maxCount)), m_slots(static_cast<size_t>(m_maxCount)) {}

KPopupManager::~KPopupManager() {
    for (auto& slot : m_slots) delete slot.data();
}

KAnimatedPopup* KPopupManager::At(int slot) const {
    if (slot < 0 || slot >= m_maxCount) return nullptr;
    return m_slots[static_cast<size_t>(slot)].data();
}

QPoint KPopupManager::SlotPosition(const QSize& size, int slot, const QRect& area) {
    // Example: a work area of 1920 by 1040 at the origin and a 180 by 86 notice give slot 0 at
    // (1738, 952) and slot 1 at (1738, 864), with 2 px between notices.
    return {area.right() + 1 - size.width() - 2, area.bottom() + 1 - (size.height() + 2) * (slot + 1)};
}

void KPopupManager::Place(KAnimatedPopup* popup, int slot) {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, an 800 by 600 area is assumed.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    popup->move(SlotPosition(popup->size(), slot, area));
}

KAnimatedPopup* KPopupManager::ShowPopup(const QString& text) { return ShowPopup(text, m_displayMs); }

KAnimatedPopup* KPopupManager::ShowPopup(const QString& text, int displayMs) {
    auto* popup = new KAnimatedPopup(this, text, displayMs);
    int slot = -1;
    for (int i = 0; i < m_maxCount && slot < 0; ++i)
        if (!m_slots[static_cast<size_t>(i)]) slot = i;
    if (slot < 0) {
        // Every slot is full. The lowest notice is hidden, so the CleanUp below removes it and
        // shifts the others down by one, which frees the top slot for the new notice.
        if (KAnimatedPopup* lowest = At(0)) lowest->hide();
        CleanUp();
        slot = m_maxCount - 1;
    }
    Place(popup, slot);
    m_slots[static_cast<size_t>(slot)] = popup;
    popup->Start();
    return popup;
}

void KPopupManager::CleanUp() {
    for (auto& slot : m_slots) {
        if (slot && !slot->isVisible()) {
            // Never deleted here: this may run inside the notice's own handler.
            slot->deleteLater();
            slot = nullptr;
        }
    }
    // Packing: each empty slot takes the next occupied slot above it, and that notice is moved to
    // its new place; slots [A, -, B] become [A, B, -].
    for (int i = 0; i < m_maxCount; ++i) {
        if (m_slots[static_cast<size_t>(i)]) continue;
        for (int j = i + 1; j < m_maxCount; ++j) {
            if (!m_slots[static_cast<size_t>(j)]) continue;
            m_slots[static_cast<size_t>(i)] = m_slots[static_cast<size_t>(j)];
            m_slots[static_cast<size_t>(j)] = nullptr;
            if (m_slots[static_cast<size_t>(i)]->isVisible()) Place(m_slots[static_cast<size_t>(i)], i);
            break;
        }
    }
}
