#pragma once

// What Go to line makes of the typed text: `LINE` or `LINE:COLUMN`, 1-based, columns in
// characters; numbers past the text go to the nearest line or column, and numbers of any length
// neither overflow nor fail.

#include "text/document.h"

#include <QString>

#include <optional>

namespace find {

struct LinePosition
{
    qint64 line = 1;
    qint64 column = 1;
};

struct ParsedPosition
{
    std::optional<LinePosition> position; // nothing when the text is no position
    QString error; // why, in plain words, when there is no position
};

ParsedPosition parseLinePosition(const QString &typed);

// The byte offset of `position` in `document`, with the line and the column moved to the nearest
// that exist. Reads at most the target line, and of it no more than the column asks.
qint64 offsetOfPosition(const text::Document &document, const LinePosition &position);

} // namespace find
