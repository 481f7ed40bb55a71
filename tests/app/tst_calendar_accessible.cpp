// The month calendar as a screen reader sees it: a table of weeks whose cells are named with their
// full dates, weekday column headers, a name for the month shown and for the navigation buttons,
// and focus events that name the date the selection moves to.
#include "app/calendar_accessible.h"

#include <QAccessible>
#include <QCalendarWidget>
#include <QTableView>
#include <QTest>

namespace {

// record fills this list from the accessibility update handler, and each test clears it before the
// key press it checks.
QStringList focused; // names of the objects focus events were sent for

void record(QAccessibleEvent *event)
{
    // Only focus events are kept. An event without an interface is recorded as "(none)", so it
    // shows up in the failure message.
    if (event->type() != QAccessible::Focus)
        return;
    QAccessibleInterface *iface = event->accessibleInterface();
    focused << (iface ? iface->text(QAccessible::Name) : QStringLiteral("(none)"));
}

} // namespace

class TestCalendarAccessible : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The dates below are as a British reader hears them.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        // This runs once, before init creates any calendar.
        app::installCalendarAccessibility();
        QAccessible::installUpdateHandler(record);
        // When the accessibility bus variable is set, the test waits up to 10 s for accessibility
        // to become active. Otherwise the focus test skips itself.
        if (qEnvironmentVariableIsSet("VP_ACCESSIBILITY_BUS"))
            QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 10000);
    }

    void init()
    {
        m_calendar = std::make_unique<QCalendarWidget>();
        // With Monday first and no week-number column, column 0 is Monday and there are exactly
        // seven columns.
        m_calendar->setFirstDayOfWeek(Qt::Monday);
        m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        m_calendar->setCurrentPage(2003, 8);
        m_calendar->setSelectedDate(QDate(2003, 8, 25));
        app::nameCalendarButtons(m_calendar.get());
        m_calendar->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_calendar.get()));
        // The grid is found by Qt's internal object name for the calendar's table view.
        m_view = m_calendar->findChild<QTableView *>(QStringLiteral("qt_calendar_calendarview"));
        QVERIFY(m_view);
        m_grid = QAccessible::queryAccessibleInterface(m_view);
        QVERIFY(m_grid);
        m_table = m_grid->tableInterface();
        QVERIFY(m_table);
    }

    void cleanup() { m_calendar.reset(); }

    void gridIsWeeksOfDates()
    {
        QCOMPARE(m_grid->role(), QAccessible::Table);
        QCOMPARE(m_grid->text(QAccessible::Name), QStringLiteral("August 2003"));
        QCOMPARE(m_table->rowCount(), 6);
        QCOMPARE(m_table->columnCount(), 7);
        // 1 August 2003 was a Friday: the first week starts on Monday 28 July.
        QDate expected(2003, 7, 28);
        for (int row = 0; row < 6; ++row) {
            for (int column = 0; column < 7; ++column) {
                QAccessibleInterface *cell = m_table->cellAt(row, column);
                QVERIFY(cell);
                QCOMPARE(cell->role(), QAccessible::Cell);
                QCOMPARE(cell->text(QAccessible::Name),
                    QLocale().toString(expected, QLocale::LongFormat));
                // Each cell must report its own row and column, and finding its index among the
                // grid's children and looking that index up again must return the same cell.
                QCOMPARE(cell->tableCellInterface()->rowIndex(), row);
                QCOMPARE(cell->tableCellInterface()->columnIndex(), column);
                QCOMPARE(cell->tableCellInterface()->isSelected(), expected == QDate(2003, 8, 25));
                QCOMPARE(m_grid->child(m_grid->indexOfChild(cell)), cell);
                // The cell's rectangle is in screen coordinates, so its centre is mapped back and
                // must fall inside the calendar.
                QVERIFY(
                    m_calendar->rect().contains(m_calendar->mapFromGlobal(cell->rect().center())));
                expected = expected.addDays(1);
            }
        }
        // Row 4, column 0 is 28 July plus 4 × 7 = 28 days, which gives 25 August.
        QCOMPARE(m_table->cellAt(4, 0)->text(QAccessible::Name),
            QStringLiteral("Monday, 25 August 2003"));
        const QStringList weekdays { "Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
            "Saturday", "Sunday" };
        for (int column = 0; column < 7; ++column) {
            const QList<QAccessibleInterface *> headers
                = m_table->cellAt(0, column)->tableCellInterface()->columnHeaderCells();
            QCOMPARE(headers.size(), 1);
            QCOMPARE(headers.first()->role(), QAccessible::ColumnHeader);
            QCOMPARE(headers.first()->text(QAccessible::Name), weekdays.at(column));
            QCOMPARE(m_table->columnDescription(column), weekdays.at(column));
        }
        QCOMPARE(m_table->selectedCellCount(), 1);
        QCOMPARE(m_table->selectedCells().first()->text(QAccessible::Name),
            QStringLiteral("Monday, 25 August 2003"));
    }

    // Qt's table view tells focus by the index of the cell among the grid's children; the name a
    // reader then speaks is the date the selection moved to.
    void movingTheSelectionFocusesItsDate()
    {
        if (!QAccessible::isActive())
            QSKIP("Qt sends no accessibility events offscreen; see with_accessibility_bus.sh");
        m_view->setFocus();
        focused.clear();
        QTest::keyClick(m_view, Qt::Key_Right);
        QCOMPARE(m_calendar->selectedDate(), QDate(2003, 8, 26));
        QVERIFY2(focused.contains(QStringLiteral("Tuesday, 26 August 2003")),
            qPrintable(focused.join(QLatin1String(" | "))));
        focused.clear();
        // Down moves one week, from 26 August to 2 September. That date belongs to the next month,
        // so the grid's name must change to September.
        QTest::keyClick(m_view, Qt::Key_Down, Qt::NoModifier);
        QVERIFY2(focused.contains(QStringLiteral("Tuesday, 2 September 2003")),
            qPrintable(focused.join(QLatin1String(" | "))));
        QCOMPARE(m_grid->text(QAccessible::Name), QStringLiteral("September 2003"));
    }

    void buttonsSayWhatTheyShow()
    {
        // A missing button yields "(missing)", so the comparison fails with a readable value
        // instead of a crash.
        const auto name = [this](const char *objectName) {
            auto *button = m_calendar->findChild<QWidget *>(QLatin1String(objectName));
            return button ? QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name)
                          : QStringLiteral("(missing)");
        };
        QCOMPARE(name("qt_calendar_monthbutton"), QStringLiteral("Month: August"));
        QCOMPARE(name("qt_calendar_yearbutton"), QStringLiteral("Year: 2003"));
        QCOMPARE(name("qt_calendar_prevmonth"), QStringLiteral("Previous month"));
        QCOMPARE(name("qt_calendar_nextmonth"), QStringLiteral("Next month"));
        // After the page changes, the button names must follow. 1 January 2004 was a Thursday, so
        // the first row starts on Monday 29 December 2003.
        m_calendar->setCurrentPage(2004, 1);
        QCOMPARE(name("qt_calendar_monthbutton"), QStringLiteral("Month: January"));
        QCOMPARE(name("qt_calendar_yearbutton"), QStringLiteral("Year: 2004"));
        QCOMPARE(m_table->cellAt(0, 0)->text(QAccessible::Name),
            QStringLiteral("Monday, 29 December 2003"));
    }

private:
    // The calendar is owned here and destroyed in cleanup. The three pointers below point into it
    // and are fetched again in init for each new calendar.
    std::unique_ptr<QCalendarWidget> m_calendar;
    QTableView *m_view = nullptr;
    QAccessibleInterface *m_grid = nullptr;
    QAccessibleTableInterface *m_table = nullptr;
};

QTEST_MAIN(TestCalendarAccessible)
#include "tst_calendar_accessible.moc"
