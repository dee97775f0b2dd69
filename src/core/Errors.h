#pragma once

#include <QString>
#include <exception>
#include <stdexcept>

namespace korvan {

// An error whose message is meant for the user's error box or the log.
class KorvanError : public std::runtime_error {
public:
    explicit KorvanError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

// Raised out of a wait when the program was asked to stop (korvan-cli's
// SIGTERM): the running operation unwinds through its clean-up. Steps whose
// failures are swallowed or only logged let it pass, so that a stop is not
// taken for one failed step and the next one started.
class OperationStopped : public KorvanError {
public:
    using KorvanError::KorvanError;
};

// The text of any error caught at an operation's edge.
inline QString errorText(const std::exception& e) {
    if (auto* k = dynamic_cast<const KorvanError*>(&e))
        return k->message();
    return QString::fromUtf8(e.what());
}

// Runs a handler whose failures the user is not told about: the rest of
// the handler is skipped and the window stays as far as it got.
template <typename F> void Quietly(F&& f) {
    try {
        f();
    } catch (...) {
    }
}

} // namespace korvan
