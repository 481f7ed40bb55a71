#pragma once

// For widget tests that open a modal dialog: what to do once it shows.

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

// Runs the step once the event loop of the next modal dialog is going. Should the step fail, the
// dialogs are closed so that the test ends instead of waiting for a user.
inline void whenModal(std::function<void()> step)
{
    QTimer::singleShot(0, qApp, [step] {
        [&] {
            QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
            step();
        }();
        if (QTest::currentTestFailed()) {
            while (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
        }
    });
}
