#include "desktop/app/WebEngineSetup.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <unistd.h>

#include <algorithm>

namespace parvane {

namespace {

bool SandboxSwitchedOff() {
    if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) return true;
    return qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").split(QLatin1Char(' '), Qt::SkipEmptyParts)
        .contains(QStringLiteral("--no-sandbox"));
}

// Whether a GL context can be made and used on this display.
bool GlWorks() {
    QOpenGLContext context;
    if (!context.create()) return false;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return false;
    context.doneCurrent();
    return true;
}

}  // namespace

void PrepareWebEngine() {
    // The web view shares its GL contexts with the program.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The engine refuses to start its sandbox as root and ends the whole
    // process instead; its sandbox needs a user it can drop to.
    if (::geteuid() == 0 && !SandboxSwitchedOff()) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qWarning("radio: running as root, the web engine's sandbox is off");
    }
}

bool ChooseWebViewRendering(QString* why) {
    static int verdict = -1;  // -1 not yet looked at, 0 cannot run, 1 can
    static QString reason;
    if (verdict < 0) {
        verdict = 1;
        // The engine's helper process draws and fetches the pages: without it
        // every page stays blank.
        // It is looked for where the engine looks: the named path, else
        // beside the program, else among Qt's helpers.
        const QString name = QStringLiteral("/QtWebEngineProcess");
        const QStringList places =
            qEnvironmentVariableIsEmpty("QTWEBENGINEPROCESS_PATH")
                ? QStringList{QCoreApplication::applicationDirPath() + name,
                              QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + name}
                : QStringList{qEnvironmentVariable("QTWEBENGINEPROCESS_PATH")};
        if (std::none_of(places.begin(), places.end(), [](const QString& f) { return QFileInfo(f).isExecutable(); })) {
            verdict = 0;
            reason = QStringLiteral("%1 is missing").arg(places.last());
        } else if (QQuickWindow::graphicsApi() != QSGRendererInterface::Software && !GlWorks()) {
            // Widgets that draw through GL where there is none take the whole
            // program down at their first flush: the scene graph draws in
            // software instead, and so does the engine.
            qWarning("radio: no GL on this display; the web view draws in software");
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        }
        if (!verdict) qWarning("radio: the web engine cannot run here: %s", qPrintable(reason));
    }
    if (why) *why = reason;
    return verdict == 1;
}

}  // namespace parvane
