#pragma once

namespace korvan {

// Opening a URL outside the client and running a script hidden.
class Shell {
public:
    virtual ~Shell() = default;
};

} // namespace korvan
