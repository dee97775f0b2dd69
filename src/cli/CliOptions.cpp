#include "cli/CliOptions.h"

#include <initializer_list>

namespace korvan::cli {

namespace {

constexpr int kMaxNumberLength = 20;
constexpr int kMaxIntervalS = 24 * 3600;

bool allDigits(const QString& text) {
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

bool oneOf(Command command, std::initializer_list<Command> commands) {
    for (Command c : commands)
        if (c == command)
            return true;
    return false;
}

} // namespace

QString UsageText() {
    return QStringLiteral(
        "Usage: korvan-cli COMMAND [OPTIONS]\n"
        "\n"
        "The KARU hotspot client without its window: the same logon sequence, with\n"
        "the portal's pages in a browser that is never shown.\n"
        "\n"
        "Commands:\n"
        "  logon         connect to KARU and sign on at the portal (with a keep-online\n"
        "                of yours running: it signs on again, ending its pause)\n"
        "  logoff        sign off through the portal's page, or drop the wireless link\n"
        "                (with a keep-online of yours running: it logs off and pauses)\n"
        "  status        KARU signal, link state, whether the portal intercepts the\n"
        "                probe page, and what a running keep-online reports\n"
        "  keep-online   stay signed on: check the probe page every S seconds, and at\n"
        "                once when NetworkManager reports the link up or down, KARU\n"
        "                in reach or a portal, or the machine wakes; sign on again\n"
        "                when the portal intercepts it or the link dropped\n"
        "\n"
        "Options:\n"
        "  --number N        the mobile number (logon, keep-online); without it, the\n"
        "                    number User.dat in the folder keeps\n"
        "  --dir DIR         the folder of User.dat and the log, yours and writable by\n"
        "                    no one else (default: the window's, ~/.local/share/Korvan\n"
        "                    or $XDG_DATA_HOME/Korvan, or like the window the current\n"
        "                    folder when it is yours and holds images/); data.ini and\n"
        "                    the installation's identity are the window's either way\n"
        "  --password-stdin  read the password as one line from standard input;\n"
        "                    otherwise the Secret Service entry of User.dat, or a\n"
        "                    prompt at the terminal\n"
        "  --remember        after a logon keep the number in User.dat and the password\n"
        "                    in the Secret Service (the window's 记住密码)\n"
        "  --log             write the operation log (log<date>.txt) in the folder\n"
        "  --interval S      keep-online: seconds between checks (default 30)\n"
        "  --logoff-on-exit  keep-online: log off when ended (SIGTERM, SIGINT)\n"
        "  --resume          keep-online: the running keep-online, paused by your\n"
        "                    logoff, signs on again (as logon does), and this ends\n"
        "  --json            status: one JSON object on standard output\n"
        "  -h, --help        this text\n"
        "  --version         the version, and whether this is a testbed build\n"
        "\n"
        "Exit status:\n"
        "  0  done (signed on, logged off, online)\n"
        "  1  another failure (the message says which)\n"
        "  2  bad arguments, or no number or password to sign on with\n"
        "  3  no KARU network in reach\n"
        "  4  the wireless link could not be connected (status: it is down)\n"
        "  5  the portal refused the number or password\n"
        "  6  the probe site or the portal did not answer\n"
        "  7  status: the link is up but the portal intercepts the probe page\n");
}

ParseResult ParseCliOptions(const QStringList& arguments, CliOptions* o, QString* error) {
    *o = CliOptions();
    if (arguments.contains(QStringLiteral("-h")) || arguments.contains(QStringLiteral("--help")))
        return ParseResult::Help;
    if (arguments.contains(QStringLiteral("--version")))
        return ParseResult::Version;
    if (arguments.isEmpty()) {
        *error = QStringLiteral("no command given");
        return ParseResult::Error;
    }
    const QString command = arguments.first();
    if (command == QLatin1String("logon"))
        o->command = Command::Logon;
    else if (command == QLatin1String("logoff"))
        o->command = Command::Logoff;
    else if (command == QLatin1String("status"))
        o->command = Command::Status;
    else if (command == QLatin1String("keep-online"))
        o->command = Command::KeepOnline;
    else {
        *error = QStringLiteral("unknown command \"%1\"").arg(command);
        return ParseResult::Error;
    }

    const auto fail = [&](const QString& text) {
        *error = text;
        return ParseResult::Error;
    };
    const bool signsOn = oneOf(o->command, {Command::Logon, Command::KeepOnline});
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        const auto value = [&](QString* out) {
            if (i + 1 >= arguments.size())
                return false;
            *out = arguments[++i];
            return true;
        };
        const auto notFor = [&] {
            return fail(QStringLiteral("%1 does not apply to %2").arg(a, command));
        };
        QString v;
        if (a == QLatin1String("--number")) {
            if (!signsOn)
                return notFor();
            if (!value(&v))
                return fail(QStringLiteral("--number needs a value"));
            if (v.isEmpty() || v.size() > kMaxNumberLength || !allDigits(v))
                return fail(QStringLiteral("--number takes 1 to %1 digits, not \"%2\"")
                                .arg(kMaxNumberLength)
                                .arg(v));
            o->number = v;
        } else if (a == QLatin1String("--dir")) {
            if (!value(&v) || v.isEmpty())
                return fail(QStringLiteral("--dir needs a folder"));
            o->dir = v;
        } else if (a == QLatin1String("--password-stdin")) {
            if (!signsOn)
                return notFor();
            o->passwordStdin = true;
        } else if (a == QLatin1String("--remember")) {
            if (!signsOn)
                return notFor();
            o->remember = true;
        } else if (a == QLatin1String("--log")) {
            o->log = true;
        } else if (a == QLatin1String("--json")) {
            if (o->command != Command::Status)
                return notFor();
            o->json = true;
        } else if (a == QLatin1String("--interval")) {
            if (o->command != Command::KeepOnline)
                return notFor();
            bool ok = false;
            const int s = value(&v) ? v.toInt(&ok) : 0;
            if (!ok || s < 1 || s > kMaxIntervalS)
                return fail(QStringLiteral("--interval takes whole seconds from 1 to %1")
                                .arg(kMaxIntervalS));
            o->intervalS = s;
        } else if (a == QLatin1String("--logoff-on-exit")) {
            if (o->command != Command::KeepOnline)
                return notFor();
            o->logoffOnExit = true;
        } else if (a == QLatin1String("--resume")) {
            if (o->command != Command::KeepOnline)
                return notFor();
            o->resume = true;
        } else if (a.startsWith(QLatin1Char('-'))) {
            return fail(QStringLiteral("unknown option %1").arg(a));
        } else {
            // The password is never taken from the command line, where every
            // user of the machine can read it.
            return fail(QStringLiteral("unexpected argument (a password is never given as an "
                                       "argument; use --password-stdin or the prompt)"));
        }
    }
    return ParseResult::Run;
}

} // namespace korvan::cli
