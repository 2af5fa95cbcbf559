#pragma once
// How the web radio's engine is made to run where it can: its sandbox, which
// cannot run for root, and its drawing, which needs GL unless Qt Quick draws
// in software. The web radio is an extra: a machine where its engine cannot
// run must never lose the rest of the program to it.
#include <QString>

namespace parvane {

// Before the application object is made: the engine's sandbox is switched
// off for root (as Qt documents for that case: QTWEBENGINE_DISABLE_SANDBOX),
// and the GL contexts are shared with the program.
void PrepareWebEngine();

// Before the first web view is made: chooses how it draws. Without GL the
// scene graph draws in software. False (with why) when the engine cannot run
// here at all; the radio window then says so instead of showing a view.
bool ChooseWebViewRendering(QString* why);

}  // namespace parvane
