#pragma once

#include <QWidget>

namespace find {

// A message for screen readers that appears on screen without a dialog and without taking the
// focus (a status line, an explanation under a field). Orca 43 speaks a label's new text only
// when the label has the focus, but it speaks an object of the notification role when that
// object becomes showing (its "object:state-changed:showing" handler); so this draws nothing and
// shows itself afresh, named with the message, each time there is one to say.
class SpokenStatus : public QWidget
{
    Q_OBJECT
public:
    explicit SpokenStatus(QWidget *parent);

    // Tells readers `text` now; an empty text is not said.
    void say(const QString &text);
};

} // namespace find
