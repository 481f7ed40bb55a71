#pragma once

// Marks every match visible in the editor view: a see-through layer over its viewport that looks
// for matches only in the part of each line on screen, each time the view paints.

#include "find/matcher.h"

#include <QWidget>

namespace editor {
class TextView;
}

namespace find {

class MatchMarks : public QWidget
{
    Q_OBJECT
public:
    explicit MatchMarks(editor::TextView *view);
    void setMatcher(const Matcher &matcher);
    // The matches the last paint marked, for tests.
    const std::vector<text::Range> &marked() const { return m_marked; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    editor::TextView *m_view;
    Matcher m_matcher;
    std::vector<text::Range> m_marked;
};

} // namespace find
