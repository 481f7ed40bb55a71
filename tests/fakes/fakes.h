#pragma once

// Stand-ins for the host interfaces that record what the commands did and can be told to fail.

#include "host/about_box.h"
#include "host/clipboard.h"
#include "host/editor_control.h"
#include "host/error_report.h"
#include "host/file_dialog.h"
#include "host/question.h"

#include <QStringList>

#include <algorithm>
#include <functional>
#include <optional>

namespace fakes {

// Holds the content as bytes and the selection as a byte range, like the real control.
class FakeEditor : public host::EditorControl
{
public:
    QByteArray content;
    qsizetype selStart = 0;
    qsizetype selEnd = 0;
    text::DocumentFormat fmt;
    int undoSteps = 0;
    bool failLoad = false;

    qint64 size() const override { return content.size(); }
    QByteArray text() const override { return content; }
    // Small pieces, so that a command that took only the first one would be caught.
    void forEachPiece(const std::function<void(QByteArrayView)> &piece) const override
    {
        for (qsizetype at = 0; at < content.size(); at += 7)
            piece(QByteArrayView(content).sliced(at, std::min<qsizetype>(7, content.size() - at)));
    }
    void setText(QByteArrayView bytes, const text::DocumentFormat &format) override
    {
        content = bytes.toByteArray();
        fmt = format;
        selStart = selEnd = 0;
        ++undoSteps;
    }
    QByteArray selectedBytes() const override { return content.mid(selStart, selEnd - selStart); }
    void replaceSelection(QByteArrayView bytes) override
    {
        content.replace(selStart, selEnd - selStart, bytes);
        selStart = selEnd = selStart + bytes.size();
        ++undoSteps;
    }
    // Typing and reading as text, for tests that think in characters.
    QString selText() const { return QString::fromUtf8(selectedBytes()); }
    void setSelText(const QString &text) { replaceSelection(text.toUtf8()); }
    text::DocumentFormat format() const override { return fmt; }
    void setFormat(const text::DocumentFormat &format) override { fmt = format; }
    // Reports progress in pieces of this many bytes, asking `carryOn` after each.
    qsizetype loadPiece = 1 << 20;
    bool loading = false; // inside loadDocument, for a progress that stops the load

    bool loadDocument(QByteArray bytes, const text::DocumentFormat &format,
        const host::CarryOn &carryOn = {}) override
    {
        if (failLoad)
            return false;
        loading = true;
        for (qsizetype done = 0; carryOn && done < bytes.size();) {
            done = std::min(bytes.size(), done + loadPiece);
            if (!carryOn(done, bytes.size())) {
                loading = false;
                return false;
            }
        }
        loading = false;
        content = std::move(bytes);
        selStart = selEnd = 0;
        fmt = format;
        undoSteps = 0;
        return true;
    }

    void takeDocument(text::Document document) override
    {
        content = document.bytes();
        fmt = document.format();
        selStart = selEnd = 0;
        undoSteps = 0;
    }

    void select(qsizetype start, qsizetype end)
    {
        selStart = start;
        selEnd = end;
    }
};

class FakeClipboard : public host::Clipboard
{
public:
    std::optional<QString> held; // nullopt: the clipboard holds nothing
    std::optional<QByteArray> exact; // what the program put there beside the text
    QStringList calls;

    void clear() override
    {
        calls << QStringLiteral("clear");
        held.reset();
        exact.reset();
    }
    void setText(const QString &text, const QByteArray &bytes) override
    {
        calls << QStringLiteral("setText");
        held = text;
        exact = bytes;
    }
    QString text() const override { return held.value_or(QString()); }
    std::optional<QByteArray> exactBytes() const override { return exact; }
};

// Answers each dialog with the next prepared path; an empty entry is a cancel.
class FakeFileDialog : public host::FileDialog
{
public:
    QStringList answers;
    QString name;
    QStringList shown;

    bool showOpen() override { return answer(QStringLiteral("open")); }
    bool showSave() override { return answer(QStringLiteral("save")); }
    QString fileName() const override { return name; }
    void setFileName(const QString &fileName) override { name = fileName; }

private:
    bool answer(const QString &kind)
    {
        shown << kind;
        const QString next = answers.isEmpty() ? QString() : answers.takeFirst();
        if (next.isEmpty())
            return false;
        name = next;
        return true;
    }
};

class FakeErrorReport : public host::ErrorReport
{
public:
    QStringList messages;
    void showError(const QString &message) override { messages << message; }
};

// Gives the prepared answer to every question (no, unless told), noting each question.
class FakeQuestion : public host::Question
{
public:
    bool answer = false;
    QStringList texts;
    QStringList goOnButtons;
    std::function<void()> whenAsked; // to look at the world while the question is up

    bool ask(const QString &text, const QString &goOn) override
    {
        texts << text;
        goOnButtons << goOn;
        if (whenAsked)
            whenAsked();
        return answer;
    }
};

class FakeAboutBox : public host::AboutBox
{
public:
    QStringList shown;
    void show(const QString &applicationText, const QString &otherText) override
    {
        shown << applicationText << otherText;
    }
};

} // namespace fakes
