/*
 * Loads a module's shared library after checking who could change it and whether its interface
 * matches the program's. LoadModule takes the first candidate that is a file and puts it through a
 * fixed sequence: folders, opening, owner and mode, interface note, dlopen, entry symbol. The
 * first step to fail ends the load with an error text, and later candidates are not tried. The
 * mode check, the note reader and, where /proc is available, dlopen all work on one open
 * descriptor. UntrustedReason and ModuleInterfaceOf make similar checks on a path without loading
 * it.
 */
#include "core/ModuleLoader.h"

#include "core/Errors.h"
#include "core/ModuleNote.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvan {

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Root is accepted beside the process's own user, so a system-wide installation passes. For a
// process run by root the two are the same.
bool trustedOwner(uid_t uid) {
    return uid == ::geteuid() || uid == 0;
}

// Why the thing stat describes could be changed by another user; empty
// when it cannot. `what` names it in the answer.
QString statReason(const struct stat& st, const QString& what) {
    // The owner comes first, because an owner can change the mode bits at any time.
    if (!trustedOwner(st.st_uid))
        return QStringLiteral("%1属于其他用户（uid %2）").arg(what).arg(st.st_uid);
    // In a sticky folder others may add entries but not rename or remove those of someone else, so
    // 1777 passes where 0777 fails. The bit is ignored for anything but a folder.
    const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !sticky)
        return QStringLiteral("%1可被其他用户写入").arg(what);
    return {};
}

QString folderReason(const QString& folder) {
    const QString what = QStringLiteral("文件夹 %1 ").arg(folder);
    const QByteArray name = QFile::encodeName(folder);
    struct stat st {};
    // lstat shows the link itself, whose owner decides where it leads. The later stat overwrites
    // st with the target, which then has to pass as a folder in its own right.
    if (::lstat(name.constData(), &st) != 0)
        return what + QStringLiteral("无法查看：") + systemError(errno);
    // A link is as good as whoever made it, and then as what it leads to.
    if (S_ISLNK(st.st_mode)) {
        if (!trustedOwner(st.st_uid))
            return QStringLiteral("%1是其他用户（uid %2）的链接").arg(what).arg(st.st_uid);
        if (::stat(name.constData(), &st) != 0)
            return what + QStringLiteral("无法查看：") + systemError(errno);
    }
    if (!S_ISDIR(st.st_mode))
        return what + QStringLiteral("不是文件夹");
    return statReason(st, what);
}

// The folders from path's own up to the first that holds programDir.
QString foldersReason(const QString& path, const QString& programDir) {
    // The canonical form is used so that a program folder reached through a link still compares
    // equal; a folder that cannot be resolved is taken as written.
    const QString canonicalProgram = QFileInfo(programDir).canonicalFilePath();
    const QString program =
        QDir::cleanPath(canonicalProgram.isEmpty() ? programDir : canonicalProgram);
    QString folder = QFileInfo(QDir::cleanPath(path)).absolutePath();
    for (;;) {
        const QString why = folderReason(folder);
        if (!why.isEmpty())
            return why;
        // The folder is checked before this test, so the one where the walk ends is included. For
        // /opt/k/lib/m.so and a program in /opt/k/bin, /opt/k/lib and /opt/k are checked. The
        // added slash keeps /opt/k from matching /opt/kx. A path that shares nothing with the
        // program is walked up to "/".
        if (folder == QLatin1String("/") || folder == program ||
            program.startsWith(folder + QLatin1Char('/')))
            return {};
        folder = QFileInfo(folder).absolutePath();
    }
}

// Closes the descriptor on every way out, exceptions included. Copying is forbidden because two
// owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Succeeds only when all size bytes were read: short reads are continued, and reaching the end of
// the file early is a failure. pread leaves the descriptor's own position alone.
bool readAt(int fd, void* buffer, size_t size, off_t offset) {
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Rounds up to a multiple of `to`, which must not be zero: align(7, 4) is 10 / 4 * 4 = 8, and
// align(8, 4) stays 8.
size_t align(size_t value, size_t to) {
    return (value + to - 1) / to * to;
}

// The identity in the interface note of the ELF file open at fd: read from
// the program headers, which the dynamic loader itself goes by and which
// stripping keeps.
QByteArray interfaceOf(int fd, const QString& file) {
    const auto notOurs = [&file] {
        return KorvanError(QStringLiteral("%1 不是本机的共享库").arg(file));
    };
    ElfW(Ehdr) header{};
    // Class and byte order must be this process's own, since the structures are read straight into
    // native types. The entry size must match too, because the loop below steps through the table
    // by sizeof(Phdr).
    if (!readAt(fd, &header, sizeof header, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
        header.e_ident[EI_DATA] != (Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? ELFDATA2LSB : ELFDATA2MSB) ||
        header.e_type != ET_DYN || header.e_phentsize != sizeof(ElfW(Phdr)))
        throw notOurs();
    // The size comes from the file and decides an allocation; a larger note segment is skipped,
    // not treated as an error.
    constexpr size_t kNoteLimit = 64 * 1024;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment{};
        if (!readAt(fd, &segment, sizeof segment, off_t(header.e_phoff + i * sizeof segment)))
            throw notOurs();
        if (segment.p_type != PT_NOTE || segment.p_filesz > kNoteLimit)
            continue;
        QByteArray notes(qsizetype(segment.p_filesz), Qt::Uninitialized);
        if (!readAt(fd, notes.data(), size_t(notes.size()), off_t(segment.p_offset)))
            throw notOurs();
        const size_t step = segment.p_align == 8 ? 8 : 4;
        size_t at = 0;
        while (at + sizeof(ElfW(Nhdr)) <= size_t(notes.size())) {
            ElfW(Nhdr) note{};
            std::memcpy(&note, notes.constData() + at, sizeof note);
            // A note is a 12-byte header, the name and the descriptor, the last two padded to
            // step. At offset 0 with a 7-byte name and a 40-byte descriptor, name is 12, desc is
            // 20 and next is 60.
            const size_t name = at + sizeof note;
            const size_t desc = name + align(note.n_namesz, step);
            const size_t next = desc + align(note.n_descsz, step);
            // next may pass the end by up to one step, as the last note's padding can be absent.
            // Sizes beyond that end the walk of this segment, and the next segment is still looked
            // at.
            if (desc > size_t(notes.size()) || next > size_t(notes.size()) + step)
                break;
            // The descriptor's real end is tested again here because the bound above allows for
            // padding.
            if (note.n_type == kModuleInterfaceNoteType &&
                note.n_namesz == sizeof kModuleInterfaceNoteName &&
                std::memcmp(notes.constData() + name, kModuleInterfaceNoteName,
                            sizeof kModuleInterfaceNoteName) == 0 &&
                desc + note.n_descsz <= size_t(notes.size()))
                return notes.mid(qsizetype(desc), qsizetype(note.n_descsz));
            at = next;
        }
    }
    // A library without the note is not an error at this point; the empty identity is left for the
    // caller to compare.
    return {};
}

// Shortened for messages only; LoadModule compares the identities in full.
QString shortIdentity(const QByteArray& identity) {
    return identity.isEmpty() ? QStringLiteral("无") : QString::fromLatin1(identity.left(12));
}

} // namespace

QString UntrustedReason(const QString& path, const QString& programDir) {
    const QString folders = foldersReason(path, programDir);
    if (!folders.isEmpty())
        return folders;
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    // A file that does not exist gives no reason, but its folders have already been checked by
    // then, and a missing folder does give one.
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT ? QString() : QStringLiteral("无法查看：") + systemError(errno);
    if (S_ISLNK(st.st_mode)) {
        if (!trustedOwner(st.st_uid))
            return QStringLiteral("链接属于其他用户（uid %1）").arg(st.st_uid);
        if (::stat(name.constData(), &st) != 0)
            return QStringLiteral("无法查看：") + systemError(errno);
    }
    return statReason(st, QStringLiteral("文件"));
}

// Raises KorvanError for a file that cannot be opened or is not a matching shared library; an
// empty result means the library carries no interface note.
QByteArray ModuleInterfaceOf(const QString& path) {
    const Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw KorvanError(QStringLiteral("%1 无法打开：%2").arg(path, systemError(errno)));
    return interfaceOf(fd.get(), path);
}

LoadedModule LoadModule(const ModuleKind& kind, const QStringList& candidates,
                        const QString& programDir) {
    LoadedModule result;
    QStringList tried;
    for (const QString& candidate : candidates) {
        const QString file = QDir::cleanPath(candidate);
        // isFile follows links, so a link to a library qualifies. Skipped paths are collected for
        // the message given when no candidate is left.
        if (!QFileInfo(file).isFile()) {
            tried << file;
            continue;
        }
        // Set before the checks, so a refused module's result still names its file.
        result.file = file;
        // The folders first, then the file as opened: the descriptor is what
        // gets loaded, so the file checked cannot be swapped afterwards.
        QString why = foldersReason(file, programDir);
        // Lives to the end of this pass, beyond dlopen, which needs the number to stay valid. The
        // library's mappings outlast the close.
        const Fd fd(::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC));
        if (why.isEmpty() && fd.get() < 0)
            why = QStringLiteral("无法打开：") + systemError(errno);
        if (why.isEmpty()) {
            struct stat link {};
            struct stat st {};
            // open went through a link, so fstat sees only the target; the link's own owner has to
            // be asked by path.
            if (::lstat(QFile::encodeName(file).constData(), &link) == 0 && S_ISLNK(link.st_mode) &&
                !trustedOwner(link.st_uid))
                why = QStringLiteral("链接属于其他用户（uid %1）").arg(link.st_uid);
            else if (::fstat(fd.get(), &st) != 0)
                why = QStringLiteral("无法查看：") + systemError(errno);
            else if (!S_ISREG(st.st_mode))
                why = QStringLiteral("不是普通文件");
            else
                why = statReason(st, QStringLiteral("文件"));
        }
        if (!why.isEmpty()) {
            result.error = QStringLiteral("%1不可信，不予加载：%2（%3）").arg(kind.name, file, why);
            return result;
        }
        QByteArray identity;
        try {
            identity = interfaceOf(fd.get(), file);
        } catch (const KorvanError& e) {
            result.error = QStringLiteral("%1无法加载：%2").arg(kind.name, e.message());
            return result;
        }
        // This has to come before dlopen, which already runs the library's initialisers.
        if (identity != kind.interface) {
            result.error =
                QStringLiteral("%1与程序版本不符：%2（模块的接口 %3，程序的接口 %4）")
                    .arg(kind.name, file, shortIdentity(identity), shortIdentity(kind.interface));
            return result;
        }
        // Resolved in full now: a missing symbol is an error here, not a
        // crash at the first call. Never closed: its objects live as long
        // as the program.
        const QByteArray byDescriptor = "/proc/self/fd/" + QByteArray::number(fd.get());
        // Without /proc the descriptor has no path of its own, and the file's name is used.
        // RTLD_LOCAL keeps the module's symbols from being used to resolve libraries loaded later.
        void* handle = ::dlopen(QFileInfo::exists(QString::fromLatin1(byDescriptor))
                                    ? byDescriptor.constData()
                                    : QFile::encodeName(file).constData(),
                                RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            result.error = QStringLiteral("%1无法加载：%2（%3）")
                               .arg(kind.name, file, QString::fromLocal8Bit(::dlerror()));
            return result;
        }
        // A null entry is reported as a version mismatch, and the library stays loaded all the
        // same.
        result.entry = ::dlsym(handle, kind.entry.constData());
        if (!result.entry)
            result.error = QStringLiteral("%1与程序版本不符：%2（没有 %3）")
                               .arg(kind.name, file, QString::fromLatin1(kind.entry));
        return result;
    }
    // Reached only when no candidate was a file.
    result.error = QStringLiteral("找不到%1：%2").arg(kind.name, tried.join(QStringLiteral("，")));
    return result;
}

} // namespace korvan
