#pragma once

namespace korvan {

// Protected storage for the remembered password. Linux: the Secret Service (libsecret); never a clear-text fallback.
class SecretStore {
public:
    virtual ~SecretStore() = default;
};

} // namespace korvan
