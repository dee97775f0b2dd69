#pragma once

#include "platform/SecretStore.h"

#include <chrono>

namespace korvan {

// The remembered password in the user's Secret Service keyring (libsecret),
// one item per User.dat in the default collection, found by the attribute
// "userdat" = its absolute path.
//
// Nothing prompts and nothing waits on a prompt: a locked collection or item
// is a failure that says the keyring is locked (libsecret's password calls
// would raise an unlock dialog and wait for it, and its clear skips locked
// items without a word), a missing default collection is one too. Each call
// has one time limit for all of it, reaching the session bus included; past
// it the call fails saying the keyring service did not answer.
class LibsecretStore final : public SecretStore {
public:
    explicit LibsecretStore(std::chrono::milliseconds callLimit = kCallLimit)
        : callLimit_(callLimit) {}

    void Store(const QString& key, const QString& secret) override;
    std::optional<QString> Lookup(const QString& key) override;
    void Remove(const QString& key) override;

    // The reasons a call gives after its operation's prefix.
    static const QString kLocked;
    static const QString kNoAnswer;

private:
    std::chrono::milliseconds callLimit_;
};

} // namespace korvan
