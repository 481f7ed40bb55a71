#pragma once

class QCalendarWidget;

namespace app {

// The month calendar as screen readers see it: its grid is a table of six weeks whose cells are
// named with their full dates in the user's locale ("Monday, 25 August 2003"), under column
// headers named with the weekdays, and the table is named with the month shown. Moving the
// selection focuses the new date's cell, which a reader speaks. Call it before the first
// calendar is shown: Qt asks for a widget's interface once and keeps it.
void installCalendarAccessibility();

// Names the calendar's navigation buttons for readers, the month and year buttons with the
// values they show, and keeps those names up to date as the month shown changes.
void nameCalendarButtons(QCalendarWidget *calendar);

} // namespace app
