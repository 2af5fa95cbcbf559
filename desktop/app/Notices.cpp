/*
 * Shows pop-up notices through an owned popup manager, records each text in a history, and gives
 * keyboard focus back after a popup appears; a lasting notice is held by a guarded pointer for
 * EndLasting.
 */
#include "desktop/app/Notices.h"

#include <QApplication>
#include <QPointer>

#include "desktop/controls/KAnimatedPopup.h"
#include "desktop/controls/KPopupManager.h"

namespace parvane {

Notices::Notices(int displayMs, int maxShown) : m_manager(std::make_unique<KPopupManager>(displayMs, maxShown)) {}

Notices::~Notices() = default;

void Notices::Show(const QString& text) {
    m_history << text;
    QPointer<QWidget> focus = QApplication::focusWidget();
    // The history keeps the whole text; the popup shows at most its first 1000 characters.
    m_manager->ShowPopup(text.left(1000));
    if (focus) focus->setFocus();
}

void Notices::ShowLasting(const QString& text) {
    // Fades any earlier lasting notice first.
    EndLasting();
    m_history << text;
    QPointer<QWidget> focus = QApplication::focusWidget();
    m_lasting = m_manager->ShowPopup(text.left(1000), 0);
    if (focus) focus->setFocus();
}

void Notices::EndLasting() {
    if (m_lasting) m_lasting->FadeOut();
    m_lasting = nullptr;
}

QStringList Notices::Shown() const {
    QStringList texts;
    for (int slot = 0; slot < m_manager->MaxCount(); ++slot)
        if (KAnimatedPopup* popup = m_manager->At(slot); popup && popup->isVisible()) texts << popup->Text();
    return texts;
}

}  // namespace parvane
