#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace korvan {

// The one loader of the programs' modules (korvan-webengine.so,
// korvan-services.so). Before a module file is opened by the dynamic loader,
// which runs its start-up code, two things are checked from the file alone:
// - that only this user or root can have put it there: the file and every
//   folder from its own up to the one holding the program folder are owned
//   by this user or root and writable by no one else (a folder with the
//   sticky bit, such as /tmp, lets no one else replace what is in it);
// - that it was built for the program's interface: its interface note
//   (core/ModuleNote.h) holds the identity the program was built with.
// The file checked is the file loaded: it is opened once and loaded through
// its descriptor.

struct ModuleKind {
    QString name;         // in messages: "网页引擎模块", "网络组件模块"
    QString fileName;     // "korvan-webengine.so"
    QByteArray entry;     // the exported function
    QByteArray interface; // the identity the program was built with (ModuleInterfaces.h)
};

struct LoadedModule {
    void* entry = nullptr; // the resolved entry; null when not loaded
    QString file;          // the file it came from, or was refused
    QString error;         // why not, naming the file; empty when loaded
};

// Loads the first of `candidates` that exists and resolves its entry; never
// unloaded. A file that is refused or fails ends the search: the error says
// which and why. Runs nothing of Qt's that belongs to a thread, so it may run
// on any thread; writes no log (the callers do, on the window's thread).
LoadedModule LoadModule(const ModuleKind& kind, const QStringList& candidates,
                        const QString& programDir);

// Why a file at `path` or the folders above it, up to the one holding
// `programDir`, could have been put or changed by another user; empty when
// they cannot. `path` need not exist (a file about to be written): then only
// its folders are looked at.
QString UntrustedReason(const QString& path, const QString& programDir);

// The interface identity recorded in the module file `path`, read without
// loading it; empty when it has none. Raises KorvanError when the file
// cannot be read or is not a shared library of this machine.
QByteArray ModuleInterfaceOf(const QString& path);

} // namespace korvan
