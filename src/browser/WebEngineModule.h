#pragma once

#include "browser/EngineView.h"

#include <QString>

class QWidget;

namespace korvan {

// The web engine is loaded when the first web view is made, not with the
// program: its libraries (QtWebEngine, Qt Quick, QML) cost more at start
// than the whole window does. The module is looked for beside the program,
// then where the installation puts it (build::ModuleFromProgram).

// Sets up the engine's switches and Qt for the way the client uses the
// engine (run as root, the engine's sandbox off: it refuses root with it).
// Call before the QApplication is made.
void PrepareWebEngine();

// Undoes what PrepareWebEngine did to the environment only for Qt's own
// start (the GL integration), so programs the client starts do not inherit
// it. Call right after the QApplication is made.
void WebEngineAppStarted();

// A new web view, child of `parent` (a top-level when null). Loads the
// module the first time; throws KorvanError, saying why, when it cannot be
// loaded, and every later call throws the same.
EngineView* CreateEngineView(QWidget* parent);

// The folder looked in first for the module, instead of the program's own
// (tests, whose programs live elsewhere in the build tree). Call before the
// first view.
void SetEngineModuleFolder(const QString& folder);

} // namespace korvan
