#include "app/program_end.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace app {

namespace {

constexpr int endingSignals[] = { SIGTERM, SIGHUP, SIGINT };

// The handler only writes the signal's number into a pipe, which the event loop reads: nothing
// else is safe inside a signal handler.
int signalPipe[2] = { -1, -1 };
ProgramEnd *current = nullptr;

void onSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

ProgramEnd::ProgramEnd(std::function<void()> keep, std::function<void()> hold)
    : m_keep(std::move(keep))
    , m_hold(std::move(hold))
{
    current = this;
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        signalPipe[0] = signalPipe[1] = -1;
    if (signalPipe[0] >= 0) {
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &ProgramEnd::signalled);
        struct sigaction action = {};
        action.sa_handler = onSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (const int number : endingSignals)
            ::sigaction(number, &action, nullptr);
    }
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager &) { m_hold(); });
    static const bool registered = std::atexit(&ProgramEnd::atExit) == 0;
    Q_UNUSED(registered);
}

ProgramEnd::~ProgramEnd()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : endingSignals)
        ::sigaction(number, &action, nullptr);
    current = nullptr;
}

void ProgramEnd::signalled()
{
    unsigned char byte = 0;
    int number = 0;
    while (::read(signalPipe[0], &byte, 1) == 1)
        number = byte;
    if (number == 0)
        return;
    m_keep();
    // Every event loop ends, a dialog's too, and the program with the outermost; the exit status
    // a shell gives a program that a signal ended.
    QCoreApplication::exit(128 + number);
}

// Qt ends the program with exit() when the X server goes away or the connection to it breaks,
// from the window's thread; nothing else of ours runs after that.
void ProgramEnd::atExit()
{
    if (current && QCoreApplication::instance()
        && QThread::currentThread() == QCoreApplication::instance()->thread())
        current->m_keep();
}

} // namespace app
