#pragma once

#include <QString>

namespace korvan {

// The file a running program locks so that the update hand-over can wait
// for it to end: its own program file, whatever name it was started by.
inline constexpr const char* kRunningProgramFile = "/proc/self/exe";

// Takes a shared lock on `programFile` and returns the descriptor that
// holds it (close-on-exec: no program started from here holds it on). The
// lock lasts until the descriptor is closed or the process ends. -1 with
// *error set when the file cannot be opened or is locked exclusively.
int LockProgramFile(const QString& programFile, QString* error);

enum class ProgramLock { None, Hold };

// What both programs do first, before anything else reads a password:
// - core dumps off (and with them attaching a debugger as the same user),
//   since a dump would carry the password the process holds;
// - with ProgramLock::Hold (the window, which updates itself), a shared
//   lock on the program's own file held until the process ends: update.sh
//   waits for that lock, not for a process id that may be reused.
// A failure is said on stderr; the program runs on.
void PrepareProcess(ProgramLock lock);

} // namespace korvan
