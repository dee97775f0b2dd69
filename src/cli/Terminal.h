#pragma once

#include "core/Errors.h"

#include <QString>
#include <functional>
#include <optional>

namespace korvan::cli {

// SIGTERM, SIGINT and SIGHUP ask the program to end. The handler only notes
// it and writes a byte to a socket; the waits of the program look at the
// note, and the event loop learns of it through the socket.
class StopSignal {
public:
    // Installs the handlers; one per process.
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    bool Requested() const;
    // Forgets a stop that was handled, so that a further signal can cut
    // short what the program does on its way out.
    void Clear();
    // Becomes readable when a signal arrived.
    int Fd() const;
    // Called on the event loop's thread when a signal arrives.
    void OnSignal(std::function<void()> handler);
};

// Raised by the headless client's waits once a stop was asked for, so the
// operation running unwinds through its own clean-up.
class StopRequested : public OperationStopped {
public:
    StopRequested() : OperationStopped(QStringLiteral("stopped by a signal")) {}
};

// One line from standard input, without its line end. Nothing when the
// input ends before any character.
std::optional<QString> ReadStdinLine();

// Asks for the password at the controlling terminal with echo off; the
// terminal is restored however the prompt ends. Nothing when there is no
// terminal. Raises StopRequested when a stop arrives while it waits, and
// KorvanError when the input ends before a line (Ctrl+D).
std::optional<QString> PromptPassword(const QString& prompt, const StopSignal& stop);

} // namespace korvan::cli
