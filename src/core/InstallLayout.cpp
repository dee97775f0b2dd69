/*
 * Settles at start which real folders the program uses, and moves the process into its working
 * folder. SetUpLayout drives this: ResolveLayout turns the gathered facts into paths,
 * PrepareFolders creates the per-user parts and seeds data.ini, and only then does the process
 * change directory. The order matters, because the start folder has to be read before the change
 * and the per-user folder has to exist before it can be entered. ResolveLayout cleans its paths,
 * so PrepareFolders can tell by plain string comparison which roles fell to the per-user folder.
 */
#include "core/InstallLayout.h"

#include "BuildInfo.h"
#include "core/Errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace korvan {

namespace {

const QString kImages = QStringLiteral("images");
const QString kDataIni = QStringLiteral("data.ini");
// dpkg's record of the files of our package: a program file listed there is
// the package manager's to replace.
const QString kDpkgList = QStringLiteral("/var/lib/dpkg/info/korvan.list");

bool isDir(const QString& dir, const QString& child) {
    return QFileInfo(QDir(dir).filePath(child)).isDir();
}

// Both paths are followed through links. A missing folder has an empty canonical path, so without
// the isEmpty test two missing folders would count as the same one.
bool sameFolder(const QString& a, const QString& b) {
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

// What the kernel says for this process, root and read-only mounts included;
// the permission bits alone tell neither.
bool writable(const QString& dir) {
    return ::access(QFile::encodeName(dir).constData(), W_OK) == 0;
}

} // namespace

// stat follows links, so a link is judged by the folder it leads to. A missing path or a plain
// file gives false.
bool OwnedAndPrivate(const QString& dir) {
    struct stat st {};
    if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Mode 0755 passes; 0775 still has the group's write bit and fails, even for the user's own
    // folder.
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString PerUserFolder(const QString& xdgDataHome, const QString& home) {
    QString base = xdgDataHome;
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = home + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/Korvan"));
}

QString SharedDataFolder(const QString& programDir, const QString& sharedFromProgram) {
    if (isDir(programDir, QStringLiteral("html")) || sharedFromProgram.isEmpty())
        return programDir;
    // With the program in /usr/bin and "../share/korvan" this gives /usr/share/korvan. cleanPath
    // works on the text alone, so links on the way are not resolved.
    const QString shared = QDir::cleanPath(QDir(programDir).filePath(sharedFromProgram));
    return QFileInfo(shared).isDir() ? shared : programDir;
}

// dataDir has to be filled in before the working and identity folders are chosen, since
// Installed() compares it with programDir.
InstallLayout ResolveLayout(const LayoutInputs& in) {
    InstallLayout l;
    l.programDir = QDir::cleanPath(in.programDir);
    l.dataDir = SharedDataFolder(l.programDir, in.sharedFromProgram);
    l.perUserDir = PerUserFolder(in.xdgDataHome, in.home);
    // The working folder holds User.dat and the log: a folder that someone
    // else owns or may write to could swap them for links or read them.
    const bool skin = isDir(in.startDir, kImages) && OwnedAndPrivate(in.startDir);
    // When root starts an installed program inside its shared folder, that folder can pass as a
    // private skin, so it is ruled out by what it is and not by its permissions.
    const bool sharedFolder = l.Installed() && sameFolder(in.startDir, l.dataDir);
    if (!in.chosenDir.isEmpty())
        l.workingDir = QDir::cleanPath(in.chosenDir);
    else
        l.workingDir = skin && !sharedFolder ? QDir::cleanPath(in.startDir) : l.perUserDir;
    l.identityDir = !l.Installed() && writable(l.programDir) ? l.programDir : l.perUserDir;
    return l;
}

// perUserDir stays empty here, so PrepareFolders finds no role for it and creates nothing.
InstallLayout ProgramLayout() {
    InstallLayout l;
    l.programDir = l.dataDir = l.identityDir = QCoreApplication::applicationDirPath();
    l.workingDir = QDir::currentPath();
    return l;
}

// Recurses to the nearest existing folder and creates downwards from there. With only /home/u
// present, /home/u/.local/share/Korvan takes three mkdir calls, the outermost first.
void CreatePrivateFolder(const QString& dir) {
    const QString path = QDir::cleanPath(dir);
    const QFileInfo info(path);
    if (info.isDir())
        return;
    if (info.exists())
        throw KorvanError(QStringLiteral("%1 exists and is not a folder").arg(path));
    const QString parent = info.path();
    if (parent != path)
        CreatePrivateFolder(parent);
    // EEXIST is let through because another process may have made the folder since the test above.
    // The check that follows uses a fresh QFileInfo and refuses whatever else holds the name, such
    // as a link that leads nowhere.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        throw KorvanError(QStringLiteral("cannot create the folder %1: %2")
                              .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    if (!QFileInfo(path).isDir())
        throw KorvanError(QStringLiteral("%1 exists and is not a folder").arg(path));
}

void SeedIdentityFile(const QString& templateFile, const QString& target) {
    if (QFileInfo::exists(target) || !QFileInfo(templateFile).isFile())
        return;
    QFile source(templateFile);
    if (!source.open(QIODevice::ReadOnly))
        throw KorvanError(
            QStringLiteral("cannot read %1: %2").arg(templateFile, source.errorString()));
    const QByteArray bytes = source.readAll();
    // Whole or not at all: a half-copied file would lose the channel id.
    QSaveFile copy(target);
    // Until commit succeeds the target does not exist, so after a failure the next start tries the
    // copy again.
    if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() || !copy.commit())
        throw KorvanError(QStringLiteral("cannot write %1: %2").arg(target, copy.errorString()));
}

void PrepareFolders(const InstallLayout& layout) {
    // The two roles are independent: a program started in a skin folder may still keep data.ini in
    // the per-user folder, and that folder is then needed although nobody works in it.
    const bool working = layout.workingDir == layout.perUserDir;
    const bool identity = layout.identityDir == layout.perUserDir;
    if (!working && !identity)
        return;
    CreatePrivateFolder(layout.perUserDir);
    if (!identity)
        return;
    // The banner is downloaded into images/ there, which must exist.
    CreatePrivateFolder(QDir(layout.perUserDir).filePath(kImages));
    SeedIdentityFile(QDir(layout.dataDir).filePath(kDataIni),
                     QDir(layout.identityDir).filePath(kDataIni));
}

SettledLayout SetUpLayout(const QString& chosenDir) {
    SettledLayout s;
    // A chosen folder is made absolute now, while relative names still refer to the folder the
    // program was started in.
    s.layout = ResolveLayout(
        LayoutInputs{QCoreApplication::applicationDirPath(), QDir::currentPath(),
                     qEnvironmentVariable("XDG_DATA_HOME"), QDir::homePath(),
                     QString::fromUtf8(build::SharedFromProgram),
                     chosenDir.isEmpty() ? QString() : QFileInfo(chosenDir).absoluteFilePath()});
    s.layout.packageManaged = IsPackageManaged(QCoreApplication::applicationFilePath(), kDpkgList);
    // A failure here does not end the start. If the per-user folder cannot be made, the result may
    // hold two problems: one for making it and one for entering it.
    try {
        PrepareFolders(s.layout);
    } catch (const std::exception& e) {
        s.problems << errorText(e);
    }
    s.inWorkingDir = QDir::setCurrent(s.layout.workingDir);
    if (!s.inWorkingDir) {
        s.problems << QStringLiteral("cannot work in %1 (started in %2)")
                          .arg(s.layout.workingDir, QDir::currentPath());
        // setCurrent failed, so the process is still in its start folder; recording that keeps
        // workingDir true for whoever reads the layout.
        s.layout.workingDir = QDir::currentPath();
    }
    return s;
}

// The relative name is tested against the process's current folder, so the answer depends on
// SetUpLayout having changed into the working folder.
QString ResolveSkinFile(const QString& relativePath, const QString& dataDir) {
    if (QFileInfo::exists(relativePath) || dataDir.isEmpty())
        return relativePath;
    const QString shared = QDir(dataDir).filePath(relativePath);
    return QFileInfo::exists(shared) ? shared : relativePath;
}

bool IsPackageManaged(const QString& programFile, const QString& dpkgListFile) {
    QFile list(dpkgListFile);
    if (!list.open(QIODevice::ReadOnly))
        return false;
    const QFileInfo program(programFile);
    const QString canonical = program.canonicalFilePath();
    // The leading slash makes the whole file name count: "/korvan" matches /bin/korvan but not
    // /bin/xkorvan. Testing this first spares a file system lookup for nearly every other line.
    const QString tail = QLatin1Char('/') + program.fileName();
    while (!list.atEnd()) {
        QString line = QString::fromUtf8(list.readLine());
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        if (line == programFile)
            return true;
        // The same file under another name (/bin is /usr/bin on a merged
        // system): compared by what the names lead to.
        if (line.endsWith(tail) && !canonical.isEmpty() &&
            QFileInfo(line).canonicalFilePath() == canonical)
            return true;
    }
    return false;
}

// The order is a preference: LoadModule settles on the first of these that is a file.
QStringList ModuleFileCandidates(const QString& programDir, const QString& fileName) {
    return {QDir(programDir).filePath(fileName),
            QDir(QDir::cleanPath(programDir + QLatin1Char('/') +
                                 QString::fromUtf8(build::ModuleFromProgram)))
                .filePath(fileName)};
}

} // namespace korvan
