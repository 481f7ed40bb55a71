#pragma once

#include "host/question.h"

class QWidget;

namespace host {

// A message box with the button that goes on and Cancel, Cancel being the default and Escape.
class QtQuestion : public Question
{
public:
    explicit QtQuestion(QWidget *owner);
    bool ask(const QString &text, const QString &goOn) override;

private:
    QWidget *m_owner;
};

} // namespace host
