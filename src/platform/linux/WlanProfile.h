#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace korvan {

// What a WLAN XML profile asks for, as far as NetworkManager can store it.
struct WlanProfile {
    QString name;
    QByteArray ssid; // raw bytes, 1..32
    bool autoConnect = true;
    bool hidden = false;
};

// Reads a profile in the v1 WLAN profile schema. Only what this client can
// honour is accepted: an infrastructure (ESS) network without
// authentication, encryption or 802.1X. Anything else, or text that is not
// such a profile, gives nullopt (the service's "bad profile").
std::optional<WlanProfile> parseWlanProfile(const QString& xml);

} // namespace korvan
