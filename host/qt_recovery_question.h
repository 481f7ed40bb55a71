#pragma once

#include "host/recovery_question.h"

class QWidget;

namespace host {

// A message box with Recover (the default), Discard and Not Now; Escape and closing it are Not Now.
class QtRecoveryQuestion : public RecoveryQuestion
{
public:
    explicit QtRecoveryQuestion(QWidget *owner);
    Answer ask(const QString &text) override;

private:
    QWidget *m_owner;
};

} // namespace host
