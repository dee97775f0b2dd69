#pragma once

#include <QString>

namespace korvan {

// The program file a process runs, as the kernel names it.
inline constexpr const char* kRunningProgramFile = "/proc/self/exe";

// The lock the running window holds, exclusively, from its single-instance
// claim to its end: korvan.lock in the per-user folder, mode 0600 in a
// folder of mode 0700, so no other user can open it, let alone lock it. The
// update hand-over waits for it to come free (the sign that the old program
// ended; a process id could be reused), and a start takes it before it
// moves a staged update into place.
QString RunningLockFile(const QString& perUserFolder);

// Takes the running lock without waiting (the folder and file made as
// above when missing) and returns the descriptor that holds it
// (close-on-exec). -1 with *error set when another process holds it or it
// cannot be had.
int TryTakeRunningLock(const QString& lockFile, QString* error);

// Why `lockFile` is no sign for the hand-over that this process ended: not
// a plain file of this user that no one else may open, or not held by
// anyone (this process did not get it at its start). Empty when it is.
QString RunningLockProblem(const QString& lockFile);

// What both programs do first, before anything else reads a password: core
// dumps off (and with them attaching a debugger as the same user), since a
// dump would carry the password the process holds. A failure is said on
// stderr; the program runs on.
void PrepareProcess();

} // namespace korvan
