#pragma once

// Qt's layout of a text as the view lays out each of its lines: one line that never wraps, whose
// direction Qt takes from its first strong character. The editor's tests hold the view to what
// Qt gives here.

#include <QTextLayout>
#include <QTextOption>

inline void layOutAsOneLine(QTextLayout &layout)
{
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(Qt::LayoutDirectionAuto);
    layout.setTextOption(option);
    layout.beginLayout();
    layout.createLine().setLineWidth(1e9);
    layout.endLayout();
}
