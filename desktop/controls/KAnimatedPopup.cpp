/*
 * A frameless, always-on-top notice window that never takes the focus. Its text is painted once,
 * in the constructor, onto the skin's background bitmap, and paintEvent only copies that image.
 * Start fades the notice in and arms a single-shot timer. The timer's fade-out, a click or a close
 * hides it, and the owning KPopupManager's CleanUp then drops it from its slot and schedules its
 * deletion. Moving the pointer over the notice stops the timer, so it then stays until clicked.
 */
#include "desktop/controls/KAnimatedPopup.h"

#include "desktop/controls/KDialogFont.h"
#include "desktop/controls/KPopupManager.h"
#include "desktop/controls/KSkinAccessible.h"
#include "desktop/controls/KSkinResources.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>

namespace {
constexpr int kBackgroundBitmap = 300;
}

KAnimatedPopup::KAnimatedPopup(KPopupManager* manager, const QString& text, int displayMs)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_manager(manager),
      m_text(text),
      m_displayMs(displayMs) {
    // Shown without activation, so a notice never takes the focus from the window the user is
    // working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // Registers the skin's accessibility factory, once per process, so the notice is reported as
    // an alert message.
    InstallSkinAccessibility();
    setMouseTracking(true);
    setAccessibleName(text);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &KAnimatedPopup::OnTimer);

    // The window is the background bitmap's size, so none of it is cut off.
    m_composition = LoadSkinBitmap(kBackgroundBitmap);
    // Without the bitmap, a plain white 180 by 86 card is used, so the window still has a size and
    // a surface to draw on.
    if (m_composition.isNull()) {
        m_composition = QImage(180, 86, QImage::Format_RGB32);
        m_composition.fill(Qt::white);
    }
    setFixedSize(m_composition.size());
    QPainter p(&m_composition);
    p.setFont(KDialogFont::MakeFont(QStringLiteral("Verdana"), 14, 400, false));
    p.setPen(QColor(33, 33, 128));
    // The text wraps inside the image, kTextInset pixels in from each edge; text that does not fit
    // is clipped by the image's bounds.
    const QRect area = m_composition.rect().adjusted(kTextInset, kTextInset, -kTextInset, -kTextInset);
    p.drawText(area, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
}

KAnimatedPopup::~KAnimatedPopup() = default;

void KAnimatedPopup::Start() {
    // Opacity is set to zero before show, so the window never appears at full opacity before the
    // fade-in starts.
    setWindowOpacity(0.0);
    show();
    auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(kFadeMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    update();
    // A displayMs of 0 or less arms no timer: the notice then stays until it is clicked.
    if (m_displayMs > 0) m_timer.start(m_displayMs);
    AnnounceAlert(this);
}

void KAnimatedPopup::OnTimer() {
    m_timer.stop();
    FadeOut();
}

void KAnimatedPopup::FadeOut() {
    // A fade-out already under way is not started a second time.
    if (m_fade) return;
    m_fade = new QPropertyAnimation(this, "windowOpacity", this);
    m_fade->setDuration(kFadeMs);
    // Starts from the current opacity, so a notice still fading in goes down from wherever it has
    // reached.
    m_fade->setStartValue(windowOpacity());
    m_fade->setEndValue(0.0);
    connect(m_fade, &QPropertyAnimation::finished, this, &KAnimatedPopup::Finished);
    m_fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void KAnimatedPopup::Finished() {
    hide();
    // CleanUp finds this notice hidden, releases its slot through deleteLater and moves the
    // notices above it down.
    if (m_manager) m_manager->CleanUp();
}

void KAnimatedPopup::paintEvent(QPaintEvent*) { QPainter(this).drawImage(0, 0, m_composition); }

void KAnimatedPopup::mouseMoveEvent(QMouseEvent*) {
    // A notice that the pointer has passed over stays until it is clicked.
    m_timer.stop();
}

void KAnimatedPopup::mousePressEvent(QMouseEvent*) {
    // Queued, so close and the CleanUp it leads to run only after this mouse handler has returned.
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

void KAnimatedPopup::closeEvent(QCloseEvent* e) {
    e->accept();
    m_timer.stop();
    hide();
    if (m_manager) m_manager->CleanUp();
}
