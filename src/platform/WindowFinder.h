#pragma once

#include <QString>

namespace korvan {

// Looks for a top-level window of any program by its exact title.
class WindowFinder {
public:
    virtual ~WindowFinder() = default;
    // True when a top-level window titled exactly `title` exists.
    virtual bool TopLevelWindowExists(const QString& title) = 0;
};

} // namespace korvan
