#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace korvan::test {

// Paths of the source and build trees, for fixtures and the built programs.
inline QString sourceDir() { return QStringLiteral(KORVAN_SOURCE_DIR); }
inline QString buildDir() { return QStringLiteral(KORVAN_BUILD_DIR); }

// Switches the process's working directory to a fresh temporary folder for
// the lifetime of the object (the log and User.dat live in the working
// directory).
class ScopedWorkingDir {
public:
    ScopedWorkingDir() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    ~ScopedWorkingDir() { QDir::setCurrent(previous_); }
    ScopedWorkingDir(const ScopedWorkingDir&) = delete;
    ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

} // namespace korvan::test
