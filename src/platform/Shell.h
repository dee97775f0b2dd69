#pragma once

#include <QString>
#include <QStringList>

namespace korvan {

// Handing things to the desktop: an address to the user's default
// application, a script to a hidden, detached shell. Neither result is
// looked at, as the design has it.
class Shell {
public:
    virtual ~Shell() = default;
    virtual void OpenUrl(const QString& url) = 0;
    // Starts `/bin/sh script arguments...` detached from this process, in
    // `directory`, with no terminal. The arguments reach the script as its
    // positional parameters, never through a shell's parsing.
    virtual void RunScriptHidden(const QString& script, const QString& directory,
                                 const QStringList& arguments) = 0;
};

} // namespace korvan
