#pragma once

namespace korvan {

// Downloads a URL to a file. Linux: libcurl.
class Downloader {
public:
    virtual ~Downloader() = default;
};

} // namespace korvan
