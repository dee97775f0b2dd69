#pragma once

#include "platform/LinkWatch.h"

#include <QByteArray>
#include <QHash>
#include <optional>
#include <vector>

// GLib's types, named without its headers (korvan-cli does not see them).
using GDBusConnection = struct _GDBusConnection;
using GVariant = struct _GVariant;

namespace korvan {

// keep-online's ears on the system bus: NetworkManager's global state and
// connectivity, the wireless devices' states and new access points, and
// logind's PrepareForSleep. The raw signals become LinkSignals here:
//
// - StateChanged crossing "connected" (50) up or down: LinkUp, LinkDropped;
// - a WiFi device's StateChanged to or from "activated" (100): the same;
// - Connectivity turning to portal (2) or limited (3): Portal;
// - AccessPointAdded for an SSID of `ssid` while NetworkManager is not
//   connected: KaruInReach;
// - PrepareForSleep(false): Woke (before sleep nothing);
// - NetworkManager taking its name again, or the bus back: BusBack.
//
// The subscriptions are made on SharedBus::System() outside any GioWait, so
// their callbacks come in GLib's default main context, which Qt's event loop
// runs. Every call made here (the initial readings, an access point's SSID,
// a device's type) has a time limit.
class SystemBusWatch final : public LinkWatch {
public:
    static constexpr int kCallLimitMs = 1000;

    explicit SystemBusWatch(QByteArray ssid);
    ~SystemBusWatch() override;

    void Start(Heard heard, Say say) override;
    void Check() override;
    bool Listening() const override { return connection_ != nullptr; }
    // NetworkManager's global state as last heard or read.
    std::optional<quint32> NmState() const;

    // For the callbacks.
    void OnSignal(const char* path, const char* iface, const char* member, GVariant* parameters);

private:
    bool Subscribe();
    void Unsubscribe();
    void ReadState();
    bool IsWifiDevice(const QString& path);
    std::optional<QByteArray> ApSsid(const char* path);
    GVariant* Get(const char* service, const char* path, const char* iface, const char* property);
    void Emit(LinkSignal signal);

    QByteArray ssid_;
    Heard heard_;
    Say say_;
    GDBusConnection* connection_ = nullptr;
    std::vector<unsigned> subscriptions_;
    std::optional<quint32> nmState_;
    std::optional<quint32> connectivity_;
    QHash<QString, bool> wifiDevices_;
    bool lostSaid_ = false;
    bool noLogindSaid_ = false;
};

} // namespace korvan
