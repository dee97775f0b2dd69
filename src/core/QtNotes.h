#pragma once

namespace korvan {

// Drops Qt's note "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to
// ...", which every Qt program started without a session's runtime folder
// (a root shell, su, cron) prints: Qt looks there for a sandbox marker at
// start and falls back to a private folder of its own, and nothing of ours
// uses the folder. Every other message goes to the handler installed before.
// Call before the application object exists.
void DropRuntimeFolderNote();

} // namespace korvan
