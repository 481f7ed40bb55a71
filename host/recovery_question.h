#pragma once

#include <QString>

namespace host {

// Asks, once and modally, what to do with text that a program which ended without saving left in
// its recovery journal.
class RecoveryQuestion
{
public:
    enum class Answer {
        Recover, // put the text in the editor
        Discard, // delete the journal
        Later, // closed or put off: keep the journal for the next start
    };
    virtual ~RecoveryQuestion() = default;
    virtual Answer ask(const QString &text) = 0;
};

} // namespace host
