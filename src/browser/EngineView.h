#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>

class QWidget;

namespace korvan {

// One web view of the engine, as the client uses it. The web engine lives in
// a module of its own (korvan-webengine.so), loaded when the first view is
// made, so the window starts without loading the engine's libraries; this
// interface is all the client and the module share. The object belongs to
// its widget and ends with it.
//
// A module built for another layout of this interface is refused before it
// is loaded: the module file carries the identity of this header, derived
// from it at build time (ModuleInterfaces.h, core/ModuleLoader).
class EngineView {
public:
    // The script worlds a script can run in: the page's own, where its
    // functions live, and one isolated from the page's scripts.
    static constexpr quint32 kMainWorld = 0;
    static constexpr quint32 kIsolatedWorld = 1;

    struct Handlers {
        std::function<void()> loadStarted;
        std::function<void(bool ok)> loadFinished;
        // A certificate the engine's own checks rejected for `url`, given
        // by the pin of its leaf (QtEngineView::PublicKeyPin; empty when
        // there is none): true accepts it for this load.
        std::function<bool(const QUrl& url, const QString& leafPin)> certificateRejected;
    };

    virtual ~EngineView() = default;
    virtual QWidget* widget() = 0;
    virtual void load(const QUrl& url) = 0;
    virtual QUrl url() const = 0;
    // Runs `script` in `world`; `done` gets its value, later, on this thread,
    // or never when the page goes away first.
    virtual void runJavaScript(const QString& script, quint32 world,
                               std::function<void(const QVariant&)> done) = 0;
    // Replaces the handlers; empty ones are not called.
    virtual void setHandlers(Handlers handlers) = 0;
};

// The module's exported table, found under kEngineModuleEntry.
constexpr char kEngineModuleEntry[] = "korvan_engine_module";
constexpr char kEngineModuleFile[] = "korvan-webengine.so";

struct EngineModuleTable {
    // A new view, a child of `parent` (a top-level when null).
    EngineView* (*createView)(QWidget* parent);
};

} // namespace korvan
