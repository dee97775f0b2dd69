#pragma once

#include "platform/AutoStart.h"

namespace korvan {

// The start-at-login entry as an XDG autostart file "Korvan.desktop" in
// $XDG_CONFIG_HOME/autostart (~/.config/autostart when unset), which every
// freedesktop session starts at login.
class XdgAutoStart final : public AutoStart {
public:
    bool Exists() const override;
    void Write(const QString& programPath) override;
    void Delete() override;

    // The folder and file used now (the environment is read at each call).
    static QString Directory();
    static QString FilePath();
    // The Exec value that runs `programPath` as one quoted argument.
    static QString ExecValue(const QString& programPath);
    // False for a path the entry cannot hold (a control character other than
    // newline, tab and carriage return); Write refuses it with a message.
    static bool Representable(const QString& programPath);
};

} // namespace korvan
