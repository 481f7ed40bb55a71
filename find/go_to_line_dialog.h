#pragma once

// The Go to line dialog: one field taking LINE or LINE:COLUMN, explaining text it cannot read
// and staying open until it can.

#include "find/go_to_line.h"

#include <QDialog>

class QLabel;
class QLineEdit;

namespace editor {
class TextView;
}

namespace find {

class SpokenStatus;

class GoToLineDialog : public QDialog
{
    Q_OBJECT
public:
    GoToLineDialog(qint64 lineCount, qint64 currentLine, QWidget *parent = nullptr);
    LinePosition position() const { return m_position; }

public slots:
    void accept() override;

private:
    QLineEdit *m_edit;
    QLabel *m_error;
    SpokenStatus *m_spokenError; // the explanation, told to screen readers
    LinePosition m_position;
};

// Asks for a line (and column) and puts the caret there, scrolled into view. Cancel leaves the
// caret and the selection as they were.
void goToLine(editor::TextView &view, QWidget *parent);

} // namespace find
