#pragma once

#include "host/busy_indicator.h"

namespace host {

// The application's wait cursor.
class QtBusyCursor : public BusyIndicator
{
public:
    void begin() override;
    void end() override;
};

} // namespace host
