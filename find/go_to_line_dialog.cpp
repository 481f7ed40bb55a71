/*
 * Runs the Go to line dialog: the constructor shows the document's line count in the prompt and
 * fills the field with the current line, selected. accept() parses the typed text and keeps the
 * dialog open until it parses. goToLine runs the dialog modally and turns the accepted position
 * into a byte offset for the caret.
 */
#include "find/go_to_line_dialog.h"

#include "editor/text_view.h"
#include "find/spoken_status.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QVBoxLayout>

namespace find {

GoToLineDialog::GoToLineDialog(qint64 lineCount, qint64 currentLine, QWidget *parent)
    : QDialog(parent)
    , m_edit(new QLineEdit(this))
    , m_error(new QLabel(this))
    , m_spokenError(new SpokenStatus(this))
{
    setObjectName(QStringLiteral("goToLineDialog"));
    setWindowTitle(tr("Go to Line"));
    auto *prompt = new QLabel(
        tr("&Line (1 - %1), or LINE:COLUMN:").arg(QLocale().toString(lineCount)), this);
    prompt->setBuddy(m_edit);
    m_edit->setObjectName(QStringLiteral("goToLineText"));
    // Selected so that typing replaces the current line number instead of adding to it.
    m_edit->setText(QString::number(currentLine));
    m_edit->selectAll();
    m_error->setObjectName(QStringLiteral("goToLineError"));
    m_error->setWordWrap(true);
    m_error->hide();
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &GoToLineDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &GoToLineDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(m_edit);
    layout->addWidget(m_error);
    layout->addWidget(buttons);
    // Grows with the explanation of a wrong entry instead of cutting it off.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void GoToLineDialog::accept()
{
    const ParsedPosition parsed = parseLinePosition(m_edit->text());
    // On text that is no position, QDialog::accept is not reached: the reason is shown and spoken,
    // and the field is refocused and reselected for another try.
    if (!parsed.position) {
        m_error->setText(parsed.error);
        m_error->show();
        m_spokenError->say(parsed.error);
        m_edit->setFocus();
        m_edit->selectAll();
        return;
    }
    m_position = *parsed.position;
    QDialog::accept();
}

void goToLine(editor::TextView &view, QWidget *parent)
{
    const text::Document &document = view.document();
    // The +1 turns lineAt's result into the 1-based numbering that the field and parseLinePosition
    // use.
    GoToLineDialog dialog(document.lineCount(), document.lineAt(view.cursorPosition()) + 1, parent);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const qint64 offset = offsetOfPosition(view.document(), dialog.position());
    // Equal ends collapse any selection into a caret at the offset.
    view.setSelection(offset, offset);
    view.setFocus();
}

} // namespace find
