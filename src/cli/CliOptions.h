#pragma once

#include <QString>
#include <QStringList>

namespace korvan::cli {

// Exit statuses of korvan-cli; the README's table lists the same.
enum ExitStatus {
    kExitDone = 0,        // signed on, logged off, online
    kExitFailed = 1,      // anything else that went wrong (the message says what)
    kExitUsage = 2,       // bad arguments, no number, no password to use
    kExitNoKaru = 3,      // no KARU network in reach
    kExitLinkFailed = 4,  // the wireless link could not be connected (or dropped)
    kExitRefused = 5,     // the portal refused the number or password
    kExitNoAnswer = 6,    // the probe site or the portal did not answer
    kExitNotSignedOn = 7, // status: the link is up, the portal intercepts the probe
};

enum class Command { Logon, Logoff, Status, KeepOnline };

struct CliOptions {
    Command command = Command::Status;
    QString number;             // --number: digits, at most 20
    QString dir;                // --dir: the folder of User.dat and the log, else the window's
    bool passwordStdin = false; // --password-stdin
    bool remember = false;      // --remember: keep number and password after a logon
    bool log = false;           // --log: write the operation log in the folder
    bool json = false;          // --json (status)
    int intervalS = 30;         // --interval (keep-online)
    bool logoffOnExit = false;  // --logoff-on-exit (keep-online)
    bool resume = false;        // --resume (keep-online): end the running one's pause
};

enum class ParseResult { Run, Help, Version, Error };

// Reads the arguments after the program name. On Error, *error says what is
// wrong in one line.
ParseResult ParseCliOptions(const QStringList& arguments, CliOptions* options, QString* error);

// The text --help prints.
QString UsageText();

} // namespace korvan::cli
