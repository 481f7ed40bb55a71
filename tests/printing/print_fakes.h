#pragma once

// Stand-ins for the busy cursor and the progress display that the printing tests share.

#include "host/busy_indicator.h"
#include "host/progress.h"

#include <QList>

namespace printfakes {

// Counts busy times and how many are still open.
class FakeBusy : public host::BusyIndicator
{
public:
    int depth = 0;
    int times = 0;
    void begin() override
    {
        ++depth;
        ++times;
    }
    void end() override { --depth; }
};

// Records each step it is shown, and answers "stop" from the call numbered stopAt on; counts the
// waits it is asked to show, and answers "stop" from the wait numbered stopAtWait on.
class FakeProgress : public host::Progress
{
public:
    int stopAt = -1; // never
    int stopAtWait = -1; // never
    int waits = 0;
    int total = 0;
    int depth = 0;
    QList<int> values;

    void begin(const QString &, int steps) override
    {
        ++depth;
        total = steps;
    }
    bool advance(int done) override
    {
        values << done;
        return stopAt < 0 || values.size() <= stopAt;
    }
    bool wait() override
    {
        ++waits;
        return stopAtWait < 0 || waits < stopAtWait;
    }
    void end() override { --depth; }
};

} // namespace printfakes
