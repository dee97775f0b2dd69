#pragma once

#include <QString>

namespace korvan {

// The client's own files in the working folder (User.dat, the log) are opened
// only when they are regular files. Whatever else may stand under such a
// name (a FIFO, a device, a link to one) would block the window's thread on
// open or feed it without end, so it is refused with a reason instead.
//
// Opens `path` with the open(2) flags given (links followed unless they hold
// O_NOFOLLOW, which refuses a link like anything else), never waiting:
// a FIFO or device is refused before it is opened, and checked again on the
// opened descriptor. Returns the descriptor, or -1 with *error set to a
// message for the log or the user.
int OpenRegularFile(const QString& path, int flags, QString* error, int mode = 0666);

// Owns an open descriptor: closes it on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, where a failure still counts (written data may be lost);
    // false with errno set then.
    bool close();

private:
    int fd_;
};

// The reason given for refusing anything but a regular file.
QString NotRegularFileText();

// The reason text of an errno value.
QString SystemErrorText(int errorNumber);

} // namespace korvan
