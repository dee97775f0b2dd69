#pragma once

#include "platform/SecretStore.h"

namespace korvan {

// The remembered password in the user's Secret Service keyring (libsecret),
// one item per User.dat, found by the attribute "userdat" = its absolute
// path. Nothing prompts: a locked keyring is reported as a failure.
class LibsecretStore final : public SecretStore {
public:
    void Store(const QString& key, const QString& secret) override;
    std::optional<QString> Lookup(const QString& key) override;
    void Remove(const QString& key) override;
};

} // namespace korvan
