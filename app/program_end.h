#pragma once

// The ways the program ends besides its own Quit: SIGTERM, SIGHUP and SIGINT (a logout, a closed
// terminal, Ctrl+C), the session manager asking the program to save before a logout, and the
// display going away, which Qt's X11 platform answers with exit(). Each gives the window a chance
// to keep what the user has not saved before the program is gone.

#include <QObject>

#include <functional>

namespace app {

class ProgramEnd : public QObject
{
    Q_OBJECT
public:
    // `keep` runs on the window's thread once the program is to end: after a signal (then the
    // event loops end, and with them the program) or within exit(). `hold` runs when the session
    // asks the program to save its state, which a cancelled logout may still follow with more
    // work. One object at a time.
    ProgramEnd(std::function<void()> keep, std::function<void()> hold);
    ~ProgramEnd() override;

private:
    void signalled();
    static void atExit();

    std::function<void()> m_keep;
    std::function<void()> m_hold;
};

} // namespace app
