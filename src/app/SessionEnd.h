#pragma once

namespace korvan {

// Ends the message loop normally (exit code 0) when the session ends: the
// session manager or init sends SIGTERM or SIGHUP as the user signs out or
// the machine shuts down. The handler only writes a byte to a pipe; the quit
// happens on the UI thread.
void QuitOnSessionEnd();

} // namespace korvan
