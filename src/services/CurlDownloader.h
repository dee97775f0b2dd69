#pragma once

#include "platform/Downloader.h"

namespace korvan {

// URL to file on libcurl, as the platform's URL download does it: a plain
// GET that follows up to 5 redirects (http and https only), the file written
// beside the target under a temporary name and renamed over it only when the
// answer was 2xx and came in whole. Each download carries its own byte cap
// and deadline (DownloadLimits); besides, a transfer that delivers nothing
// for the stall limit is given up.
class CurlDownloader final : public Downloader {
public:
    struct Limits {
        int connectMs = 3000; // name lookup and connection
        int stallMs = 15000;  // no byte received for this long ends the download
    };

    CurlDownloader() : CurlDownloader(Limits{}) {}
    explicit CurlDownloader(Limits limits) : limits_(limits) {}

    // The progress callback runs outside libcurl, between steps of the
    // transfer, at least every few tens of milliseconds: it may pump window
    // events and start other requests, even another download.
    void Download(const QString& url, const QString& path, const DownloadLimits& limits,
                  const Progress& progress) override;

private:
    Limits limits_;
};

} // namespace korvan
