#pragma once

// Shaping the runs of a line that show on screen: each run laid out by Qt on its own, in the
// direction of its level, standing on the editor font's baseline.

#include "editor/line_metrics.h"
#include "editor/text_runs.h"

#include <QByteArray>
#include <QString>
#include <QTextLayout>

#include <memory>

namespace editor {

// A run on screen, shaped.
struct ShapedRun
{
    Run run;
    QByteArray bytes;
    QString text; // text runs: the characters; markers: the hex label
    std::shared_ptr<QTextLayout> layout; // text runs only
    double left = 0; // where the run stands on screen, from the line's left edge

    // UTF-16 index in `text` of line offset `offset` inside the run, and back.
    int indexOf(qint64 offset) const;
    qint64 offsetOf(int index) const;
};

// `run` shaped from its `bytes`, standing at `left` on screen.
ShapedRun shapeRun(
    const Run &run, const QByteArray &bytes, double left, const LineMetrics &metrics);

} // namespace editor
