#pragma once

#include <QString>
#include <chrono>
#include <optional>

namespace korvan {

// Protected storage for the remembered password, one secret per key (the
// absolute path of the User.dat it belongs to). Linux: the Secret Service
// through libsecret. Every failure (no service, a locked keyring, a refused
// prompt) raises KorvanError with the reason; nothing ever falls back to
// storing the secret in clear.
class SecretStore {
public:
    // How long one call may take, reaching the session bus included.
    static constexpr std::chrono::milliseconds kCallLimit{2000};

    virtual ~SecretStore() = default;
    virtual void Store(const QString& key, const QString& secret) = 0;
    // The secret, or nothing when none is stored under key.
    virtual std::optional<QString> Lookup(const QString& key) = 0;
    // Removes the secret under key; no secret there is not an error.
    virtual void Remove(const QString& key) = 0;
};

} // namespace korvan
