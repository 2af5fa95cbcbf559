/*
 * Gives the skinned controls accessible descriptions. A factory installed once maps each skin
 * class to an interface that reports its name, role, state and actions, and, for the position
 * thumb, its value. The Announce functions send value, checked-state, name and alert events for
 * the controls to call when they change. They do nothing while accessibility is inactive.
 */
#include "desktop/controls/KSkinAccessible.h"

#include "desktop/controls/CLabel.h"
#include "desktop/controls/CShowTime.h"
#include "desktop/controls/KAnimatedPopup.h"
#include "desktop/controls/KButton.h"
#include "desktop/controls/KScrollButtonSkin.h"
#include "desktop/controls/KShowPercentsCtrl.h"

#include <QAccessibleWidget>

#include <mutex>

namespace {

// The widget's accessible name when one is set; otherwise the control's own text.
QString NameOf(const QWidget* w, const QString& fallback) {
    return w->accessibleName().isEmpty() ? fallback : w->accessibleName();
}

class KButtonAccessible : public QAccessibleWidget {
public:
    explicit KButtonAccessible(KButton* b, QAccessible::Role role = QAccessible::Button) : QAccessibleWidget(b, role) {
        // Declares the button's command(int) signal as the one it drives.
        addControllingSignal(QStringLiteral("command(int)"));
    }
    KButton* Button() const { return static_cast<KButton*>(widget()); }

    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name: return NameOf(Button(), Button()->WindowText());
            case QAccessible::Description: return Button()->ToolTip().Text();
            default: return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // A latching button is checkable. While latched it is reported as checked and not pressed,
        // although its pressed state bit stays set.
        const bool latching = Button()->GetStyle() & KButton::kStyleLatching;
        s.checkable = latching;
        s.checked = latching && Button()->IsLatched();
        s.pressed = (Button()->GetState() & KButton::kPressed) && !Button()->IsLatched();
        s.hotTracked = Button()->GetState() & KButton::kHover;
        s.disabled = !Button()->isEnabled();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // The press action calls Click, the same path a mouse click takes.
        if (name == pressAction()) Button()->Click();
    }
};

// The position thumb, exposed as a slider whose value is milliseconds from its low bound.
class KThumbAccessible : public KButtonAccessible, public QAccessibleValueInterface {
public:
    explicit KThumbAccessible(KScrollButtonSkin* t) : KButtonAccessible(t, QAccessible::Slider) {}
    KScrollButtonSkin* Thumb() const { return static_cast<KScrollButtonSkin*>(widget()); }

    // Only this class exposes the value interface; Qt asks for it through interface_cast.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return KButtonAccessible::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        // The value text is the formatted time shown on the thumb.
        if (t == QAccessible::Value) return Thumb()->WindowText();
        if (t == QAccessible::Name) return NameOf(Thumb(), QStringLiteral("Position"));
        return KButtonAccessible::text(t);
    }
    QVariant currentValue() const override { return Thumb()->GetValue(); }
    // Setting the value goes through MoveTo, so it is clamped and posts a release, just as a key
    // step does.
    void setCurrentValue(const QVariant& value) override { Thumb()->MoveTo(value.toLongLong()); }
    QVariant maximumValue() const override { return Thumb()->GetHigh() - Thumb()->GetLow(); }
    QVariant minimumValue() const override { return qint64(0); }
    QVariant minimumStepSize() const override { return KScrollButtonSkin::kKeyStepMs; }
};

// Used for any display class that provides Text(); that text serves both as the value and as the
// fallback name.
template <class Display>
class KDisplayAccessible : public QAccessibleWidget {
public:
    explicit KDisplayAccessible(Display* d) : QAccessibleWidget(d, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override {
        auto* d = static_cast<Display*>(widget());
        if (t == QAccessible::Value) return d->Text();
        if (t == QAccessible::Name) return NameOf(d, d->Text());
        return QAccessibleWidget::text(t);
    }
};

class KNoticeAccessible : public QAccessibleWidget {
public:
    explicit KNoticeAccessible(KAnimatedPopup* p) : QAccessibleWidget(p, QAccessible::AlertMessage) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name || t == QAccessible::Description)
            return static_cast<KAnimatedPopup*>(widget())->Text();
        return QAccessibleWidget::text(t);
    }
};

class KLabelAccessible : public QAccessibleWidget {
public:
    explicit KLabelAccessible(CLabel* l) : QAccessibleWidget(l, QAccessible::StaticText) {}
    CLabel* Label() const { return static_cast<CLabel*>(widget()); }
    // A label that is a link is reported as a link, with a press action that calls Activate; any
    // other label has no action.
    QAccessible::Role role() const override { return Label()->IsLink() ? QAccessible::Link : QAccessible::StaticText; }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return NameOf(Label(), Label()->Text());
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        return Label()->IsLink() ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        if (name == pressAction()) Label()->Activate();
    }
};

// The factory is asked about every object that takes focus, the web view's
// among them, whose classes are built without type information: the
// sanitizer's type check cannot read them and would stop the program on a
// sound call.
__attribute__((no_sanitize("vptr"))) QAccessibleInterface* Factory(const QString&, QObject* object) {
    // KScrollButtonSkin is tested before KButton because the thumb is also a KButton and would
    // otherwise get the plain button interface. Other objects get nullptr, which leaves them to
    // Qt's own interfaces.
    if (!object || !object->isWidgetType()) return nullptr;
    if (auto* t = qobject_cast<KScrollButtonSkin*>(object)) return new KThumbAccessible(t);
    if (auto* b = qobject_cast<KButton*>(object)) return new KButtonAccessible(b);
    if (auto* time = qobject_cast<CShowTime*>(object)) return new KDisplayAccessible<CShowTime>(time);
    if (auto* pc = qobject_cast<KShowPercentsCtrl*>(object)) return new KDisplayAccessible<KShowPercentsCtrl>(pc);
    if (auto* n = qobject_cast<KAnimatedPopup*>(object)) return new KNoticeAccessible(n);
    if (auto* l = qobject_cast<CLabel*>(object)) return new KLabelAccessible(l);
    return nullptr;
}

}  // namespace

void AnnounceValue(QObject* object, const QVariant& value) {
    // Skipped while accessibility is inactive, so the call costs nothing then.
    if (!object || !QAccessible::isActive()) return;
    QAccessibleValueChangeEvent event(object, value);
    QAccessible::updateAccessibility(&event);
}

void AnnounceChecked(QObject* object) {
    if (!object || !QAccessible::isActive()) return;
    // The event names checked as the state that changed; the new value is read back through
    // state().
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(object, changed);
    QAccessible::updateAccessibility(&event);
}

void AnnounceName(QObject* object) {
    if (!object || !QAccessible::isActive()) return;
    QAccessibleEvent event(object, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void AnnounceAlert(QObject* object) {
    if (!object || !QAccessible::isActive()) return;
    QAccessibleEvent event(object, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

void InstallSkinAccessibility() {
    static std::once_flag once;
    // call_once keeps the factory from being installed twice, although the constructor of each
    // notice calls this function.
    std::call_once(once, [] { QAccessible::installFactory(Factory); });
}
