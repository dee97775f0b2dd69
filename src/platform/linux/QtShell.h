#pragma once

#include "platform/Shell.h"

namespace korvan {

// Addresses go to the desktop's default application through xdg-open,
// watched but never waited for: when no program takes one, the operation log
// and standard error get one line saying so. The update script runs detached under /bin/sh with no
// terminal, its output dropped.
class QtShell final : public Shell {
public:
    void OpenUrl(const QString& url) override;
    void RunScriptHidden(const QString& script, const QString& directory,
                         const QStringList& arguments) override;
};

} // namespace korvan
