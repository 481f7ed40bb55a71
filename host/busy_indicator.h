#pragma once

namespace host {

// Shows that the program is working (a busy cursor) between begin() and end().
class BusyIndicator
{
public:
    virtual ~BusyIndicator() = default;
    virtual void begin() = 0;
    virtual void end() = 0;
};

// Busy for as long as this object lives; does nothing without an indicator.
class BusyScope
{
public:
    explicit BusyScope(BusyIndicator *indicator)
        : m_indicator(indicator)
    {
        if (m_indicator)
            m_indicator->begin();
    }
    ~BusyScope() { release(); }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;
    // Ends the busy time early, before a message to the user.
    void release()
    {
        if (m_indicator)
            m_indicator->end();
        m_indicator = nullptr;
    }

private:
    BusyIndicator *m_indicator;
};

} // namespace host
