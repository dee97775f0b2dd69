#pragma once

namespace korvan {

// The embedded browser and its document, with synchronous DOM steps. Implemented over QtWebEngine in the ui layer.
class WebBrowser {
public:
    virtual ~WebBrowser() = default;
};

} // namespace korvan
