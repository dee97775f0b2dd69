// How long the wireless link holds the UI thread when NetworkManager answers
// at once (testbed/nm-mock, demo radio): GetSignal runs every 20 s and before
// each logon, ConnectKaru and DisConnect once per logon and logoff.
// Prints "name: median unit" lines.

#include "platform/linux/NmWlanApi.h"
#include "support/NmMock.h"
#include "support/TestSupport.h"
#include "wlan/NetworkManagement.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace korvan;

namespace {

// `prepare` runs untimed before each timed `body`.
double medianMs(int runs, const std::function<void()>& body,
                const std::function<void()>& prepare = {}) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        if (prepare)
            prepare();
        QElapsedTimer t;
        t.start();
        body();
        times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QFile scene(test::sourceDir() + QStringLiteral("/testbed/scenes/demo.ini"));
    if (!scene.open(QIODevice::ReadOnly))
        return 1;
    test::NmMock mock;
    if (!mock.start(QString::fromUtf8(scene.readAll()))) {
        std::fprintf(stderr, "nm-mock: %s\n", qPrintable(mock.error()));
        return 1;
    }
    mock.exportAddress();
    NmWlanApi api;
    NetworkManagement link(api);

    int signal = 0;
    std::printf("wlan_get_signal_nm_mock: %.2f ms\n",
                medianMs(31, [&] { signal = link.GetSignal(QStringLiteral("KARU")); }));
    std::printf("wlan_get_interface_guid_nm_mock: %.2f ms\n",
                medianMs(31, [&] { link.GetWlanInterfaceGuid(); }));
    std::printf("wlan_connect_karu_nm_mock: %.2f ms\n", medianMs(11, [&] { link.ConnectKaru(); }));
    std::printf("wlan_disconnect_nm_mock: %.2f ms\n",
                medianMs(
                    11, [&] { link.DisConnect(); }, [&] { link.ConnectKaru(); }));
    return signal == 70 ? 0 : 1;
}
