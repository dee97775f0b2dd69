#pragma once

#include <QString>
#include <QStringList>

namespace korvan {

// Where the client's files are. The window keeps the design's relative names
// (the skin's images/, User.dat and the log in the working folder; data.ini,
// the banner and the local pages beside the program); this decides which
// real folders those are, once, at start.
//
// Two layouts exist. A program folder that holds html/ is its own data
// folder: the build tree, the demo's folder, a copy unpacked anywhere. An
// installed program finds its shared files at a fixed place relative to its
// own file (<bin>/../share/korvan), so the installation can move as a whole.
struct InstallLayout {
    QString programDir;  // the program file's folder
    QString dataDir;     // read-only shared files: html/, images/, the distributor's data.ini
    QString workingDir;  // the process's folder: the skin's images/ first, User.dat, the log
    QString identityDir; // data.ini and the downloaded banner images/ad1.png
    QString perUserDir;  // $XDG_DATA_HOME/Korvan
    bool packageManaged = false; // the program file belongs to the system's package manager

    bool Installed() const { return dataDir != programDir; }
};

// What the layout is resolved from: the process's facts at start.
struct LayoutInputs {
    QString programDir;        // absolute
    QString startDir;          // the working folder the program was started in
    QString xdgDataHome;       // the variable's value, possibly empty
    QString home;              // the user's home folder
    QString sharedFromProgram; // the build's relative path from bin/ to share/korvan
    QString chosenDir;         // a working folder the user named (korvan-cli --dir), else empty
};

// $XDG_DATA_HOME/Korvan; a relative or empty XDG_DATA_HOME means
// ~/.local/share, as the base-directory rules say.
QString PerUserFolder(const QString& xdgDataHome, const QString& home);

// The program folder when it holds html/; else the installed shared folder
// when it exists; else the program folder (a bare program file: the pages
// and pictures are simply missing, as they would be beside it).
QString SharedDataFolder(const QString& programDir, const QString& sharedFromProgram);

// Whether `dir` is a folder of this process's user (root's own, for root)
// that no one else may write to: no group or other write bit.
bool OwnedAndPrivate(const QString& dir);

// Resolves every folder. Reads the file system, changes nothing.
// - working: the chosen folder when there is one (its caller has checked it);
//   else the start folder when it holds images/ (a skin: the demo, the
//   tests, a user's own) and is the user's own, writable by no one else
//   (OwnedAndPrivate), unless it is an installed shared folder, which is
//   read-only; otherwise the per-user folder.
// - identity: beside the program in a folder-is-its-own-data layout whose
//   folder is writable; otherwise (installed, or read-only) the per-user
//   folder. An installed program never writes into bin/, not even as root.
InstallLayout ResolveLayout(const LayoutInputs& in);

// Everything beside the running program and the working folder as it is:
// the layout of a window made without main (the window tests).
InstallLayout ProgramLayout();

// Makes the folders the layout needs that the client owns: the per-user
// folder (each missing folder on the way with mode 0700) when it is the
// working or the identity folder, its images/ for the banner, and seeds its
// data.ini from the distributor's copy. Raises KorvanError naming the folder
// or file that failed.
void PrepareFolders(const InstallLayout& layout);

// What a program's start settled: its layout, and what went wrong on the way,
// one line each for the user.
struct SettledLayout {
    InstallLayout layout;
    QStringList problems;
    bool inWorkingDir = false; // the process works in layout.workingDir
};

// The start of both programs, so that the window and korvan-cli always share
// User.dat, data.ini and the log: resolves the layout from this process's
// facts (its program file, the folder it was started in, XDG_DATA_HOME,
// HOME), asks dpkg whether it owns the program file, prepares the folders
// and changes into the working folder. Nothing fails here: a folder that
// cannot be made or entered is a problem named in the result, and the
// process then stays where it was started (layout.workingDir says so).
SettledLayout SetUpLayout(const QString& chosenDir = QString());

// Creates `dir` and any missing parent with mode 0700; an existing folder is
// left as it is. Raises KorvanError when a part cannot be made.
void CreatePrivateFolder(const QString& dir);

// Copies the distributor's data.ini to `target` when there is none yet (the
// channel id and the empty user id that asks for an identity come along).
// Nothing happens without a template. Raises KorvanError when the copy fails.
void SeedIdentityFile(const QString& templateFile, const QString& target);

// The file a skin file ("images/x.png") is read from: the working folder's
// copy when there is one, else the shared data folder's, else the relative
// name itself, so that an error names the working folder's path. An empty
// data folder means the working folder only.
QString ResolveSkinFile(const QString& relativePath, const QString& dataDir);

// Where a module of the programs (fileName) is looked for, in order: beside
// the program in programDir, then where the installation puts modules
// (build::ModuleFromProgram, relative to the program).
QStringList ModuleFileCandidates(const QString& programDir, const QString& fileName);

// True when dpkg's record of the package (its .list file) names the program
// file: then the package manager owns it and it must not be replaced.
bool IsPackageManaged(const QString& programFile, const QString& dpkgListFile);

} // namespace korvan
