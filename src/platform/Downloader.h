#pragma once

#include <QString>
#include <functional>

namespace korvan {

// What one download may take: each kind of download sets its own (the
// banner's beside FetchAdBanner, the update's from its signed statement).
struct DownloadLimits {
    // More body bytes than this (announced or received) stop the download at
    // once; it fails and nothing of it stays on disk.
    quint64 maxBytes = 0;
    // The whole download, redirects included, from the call to the last byte.
    int deadlineMs = 0;
};

// Downloads a URL to a file (the banner, a new program). The file appears
// whole or not at all: it is written under a temporary name beside the
// target and renamed when complete, so a cut download never leaves a half
// file behind or destroys the one that was there.
class Downloader {
public:
    // Bytes received so far and bytes expected (0 while unknown). Called on
    // the calling thread during the download, which is how a download keeps
    // the window alive.
    using Progress = std::function<void(quint64 received, quint64 expected)>;

    virtual ~Downloader() = default;

    // Raises KorvanError with the reason on any failure (transport, status
    // other than 2xx, a limit, the target folder not writable). An error
    // raised by progress (a stop request) ends the download too and leaves
    // the call unchanged, the target as it was.
    virtual void Download(const QString& url, const QString& path, const DownloadLimits& limits,
                          const Progress& progress) = 0;
};

} // namespace korvan
