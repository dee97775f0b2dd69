#pragma once

#include <QString>

namespace korvan {

// Where an update's files wait, downloaded and verified, until they take
// their places: a folder of the client's own beside the program (mode 0700),
// on the program's file system so that each move is one rename. The set is
// only ever moved once the mark "complete" says that every file of it is
// there and verified; the program file goes first. So whatever stops the
// moves (the hand-over killed, the power lost), the next start finds either
// the old set untouched with a complete set staged, or the new program with
// the rest of its set staged, and finishes the moves before any module is
// loaded. A staged set without its mark is dropped: the old set stays.
QString StagingFolder(const QString& programDir);
QString StagedFile(const QString& programDir, const QString& name);

// A fresh, empty staging folder, after removing what an earlier attempt
// left. Raises KorvanError naming what failed.
void PrepareStagingFolder(const QString& programDir);

// Gives the staged files their modes (the programs 0755, the modules 0644),
// puts them on disk, and then writes the mark. Raises KorvanError.
void MarkStagedSetComplete(const QString& programDir);

// Removes the staging folder and all in it; never raises.
void DiscardStagedSet(const QString& programDir);

struct RollForwardResult {
    bool programReplaced = false; // the program file is now the staged one
    QString error;                // why the moves stopped; empty when they did not
};

// Moves a complete staged set into place (what is still staged of it) and
// removes the folder, or drops an incomplete one. Nothing staged: nothing
// happens. A staging folder that another user could have touched is left
// alone with an error. The caller makes sure no copy of the program runs.
RollForwardResult RollForwardStagedSet(const QString& programDir);

// The start's part: when the staging folder exists and no copy of this user
// runs (runningLock can be taken), RollForwardStagedSet under that lock.
RollForwardResult RollForwardAtStart(const QString& programDir, const QString& runningLock);

} // namespace korvan
