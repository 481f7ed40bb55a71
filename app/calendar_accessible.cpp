/*
 * Gives screen readers a date table for a QCalendarWidget's grid and names the calendar's
 * navigation buttons. A factory, installed once, builds a CalendarGrid for the calendar's internal
 * table view. The grid creates a CalendarCell the first time it is asked for a model row and
 * column, registers it with QAccessible and keeps its id, so the same interface comes back each
 * later time. Cells work out their role, name and state on every call from the model and the
 * calendar's current layout, so turning headers on or off or showing another month needs no new
 * cells. When the page changes, the grid only sends NameChanged events, and the button names are
 * set again.
 */
#include "app/calendar_accessible.h"

#include <QAccessibleWidget>
#include <QCalendarWidget>
#include <QHash>
#include <QHeaderView>
#include <QLocale>
#include <QPointer>
#include <QTableView>
#include <QToolButton>

namespace app {
namespace {

// Where the grid's rows and columns of dates start in the calendar's model: a row of weekday
// names above them, and a column of week numbers before them, when the calendar shows those.
struct Layout
{
    // 1 when any weekday header row is shown, else 0; firstColumn is 1 only for ISO week numbers.
    int firstRow = 0;
    int firstColumn = 0;
};

// Walks up the view's ancestors to the nearest QCalendarWidget; null when there is none, and
// callers then treat the view as a plain table without headers.
QCalendarWidget *calendarOf(const QWidget *view)
{
    for (QWidget *parent = view->parentWidget(); parent; parent = parent->parentWidget()) {
        if (auto *calendar = qobject_cast<QCalendarWidget *>(parent))
            return calendar;
    }
    return nullptr;
}

Layout layoutOf(const QCalendarWidget *calendar)
{
    if (!calendar)
        return {};
    // A null calendar gives the zero layout, so every model cell counts as a date cell.
    return { calendar->horizontalHeaderFormat() != QCalendarWidget::NoHorizontalHeader ? 1 : 0,
        calendar->verticalHeaderFormat() == QCalendarWidget::ISOWeekNumbers ? 1 : 0 };
}

Qt::DayOfWeek weekdayOfColumn(const QCalendarWidget *calendar, int column)
{
    // Column counts from the first date column, layout already removed. Example: with Sunday (7)
    // first, column 1 gives (7 - 1 + 1) % 7 + 1 = 1, Monday.
    return Qt::DayOfWeek((int(calendar->firstDayOfWeek()) - 1 + column) % 7 + 1);
}

// The date a cell shows. The model says only the day of the month; the first week's high days
// belong to the month before, the last weeks' low days to the month after.
QDate dateOfCell(const QCalendarWidget *calendar, const QModelIndex &index, int week)
{
    const int day = index.data(Qt::DisplayRole).toInt();
    // Empty or non-numeric text converts to 0 and gives an invalid date.
    if (day <= 0)
        return {};
    QDate month(calendar->yearShown(), calendar->monthShown(), 1);
    // Example: in week 0 a 30 belongs to the month before; in week 4 or 5 a 3 belongs to the month
    // after. A day of 7 or less in week 0, or 15 or more in later weeks, stays in the shown month.
    if (week == 0 && day > 7)
        month = month.addMonths(-1);
    else if (week >= 4 && day < 15)
        month = month.addMonths(1);
    return QDate(month.year(), month.month(), day);
}

class CalendarCell;

// The calendar's grid. Its children are indexed as Qt's own table view counts them, with a
// hidden header row and column (left out here), so that the focus and selection events the view
// sends for a date reach that date's cell.
class CalendarGrid : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    // Connects to the calendar's page changes so that readers hear the new dates.
    explicit CalendarGrid(QTableView *view);
    ~CalendarGrid() override;

    // Adds the table interface to the ones the plain widget already offers.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override
    {
        const QCalendarWidget *calendar = calendarOf(view());
        // Only when no accessible name was set: the table is then named with the shown month and
        // year, formatted in the current locale.
        if (kind == QAccessible::Name && calendar && widget()->accessibleName().isEmpty()) {
            const QDate first(calendar->yearShown(), calendar->monthShown(), 1);
            return QLocale().toString(first, QStringLiteral("MMMM yyyy"));
        }
        return QAccessibleWidget::text(kind);
    }

    // Example: 7 model rows and 7 model columns give 8 * 8 = 64 children. The first row and the
    // first entry of each row stand for Qt's hidden headers and have no interface.
    int childCount() const override { return (modelRows() + 1) * (modelColumns() + 1); }
    QAccessibleInterface *child(int index) const override
    {
        // With 7 model columns, index 9 is row 0, column 0. The modulo keeps the column below
        // modelColumns(), so only the row needs an upper check.
        const int row = index / (modelColumns() + 1) - 1;
        const int column = index % (modelColumns() + 1) - 1;
        if (index < 0 || row < 0 || column < 0 || row >= modelRows())
            return nullptr;
        return cell(row, column);
    }
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // The coordinates are global screen points, so they are mapped into the viewport before
        // the hit test.
        const QPoint inViewport = view()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = view()->indexAt(inViewport);
        return index.isValid() ? cell(index.row(), index.column()) : nullptr;
    }

    // The table a reader walks: the weeks and weekdays, without the header row.
    QAccessibleInterface *cellAt(int row, int column) const override
    {
        // Moves reader coordinates past the header row and week column; with a header row, reader
        // row 0 is model row 1.
        const Layout layout = layoutOf(calendarOf(view()));
        if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
            return nullptr;
        return cell(row + layout.firstRow, column + layout.firstColumn);
    }
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QString columnDescription(int column) const override
    {
        const QCalendarWidget *calendar = calendarOf(view());
        // The column is already a reader column, which is what weekdayOfColumn expects.
        return calendar ? QLocale().dayName(weekdayOfColumn(calendar, column)) : QString();
    }
    QString rowDescription(int) const override { return {}; }
    int columnCount() const override
    {
        return modelColumns() - layoutOf(calendarOf(view())).firstColumn;
    }
    int rowCount() const override { return modelRows() - layoutOf(calendarOf(view())).firstRow; }
    // Counts by building the list, which may create and register cells.
    int selectedCellCount() const override { return int(selectedCells().size()); }
    // Only single dates are ever selected, never whole rows or columns, so the row and column
    // queries below answer none.
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    QList<QAccessibleInterface *> selectedCells() const override
    {
        QList<QAccessibleInterface *> cells;
        if (const QItemSelectionModel *selection = view()->selectionModel()) {
            // Selected indexes are in model coordinates, which is what cell() takes unchanged.
            for (const QModelIndex &index : selection->selectedIndexes())
                cells << cell(index.row(), index.column());
        }
        return cells;
    }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // Ignored: cells read the model afresh on each call.
    void modelChange(QAccessibleTableModelChangeEvent *) override { }

    // widget() is the view handed to the constructor, so the cast holds.
    QTableView *view() const { return static_cast<QTableView *>(widget()); }
    QAccessibleInterface *cell(int row, int column) const;
    // Another month shown: the cells keep their places and change their dates.
    void tellNamesChanged();

private:
    // Without a model there are no rows or columns, so the grid has no children and cell() returns
    // null.
    int modelRows() const { return view()->model() ? view()->model()->rowCount() : 0; }
    int modelColumns() const { return view()->model() ? view()->model()->columnCount() : 0; }

    // By the cell's row and column in the model, which keep their meaning when the calendar
    // shows week numbers or stops showing them.
    mutable QHash<std::pair<int, int>, QAccessible::Id> m_cells;
};

// One cell of the model, kept by model row and column, with no date or text stored. A QPointer to
// the view makes the cell invalid, not dangling, once the view is deleted.
class CalendarCell : public QAccessibleInterface, public QAccessibleTableCellInterface
{
public:
    CalendarCell(QTableView *view, int row, int column)
        : m_view(view)
        , m_row(row)
        , m_column(column)
    {
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // Only date cells offer the table-cell interface; header cells offer none.
        if (type == QAccessible::TableCellInterface && role() == QAccessible::Cell)
            return static_cast<QAccessibleTableCellInterface *>(this);
        return nullptr;
    }

    bool isValid() const override
    {
        // False once the view or its model is gone, or the model has shrunk below this cell.
        return m_view && m_view->model() && m_row < m_view->model()->rowCount()
            && m_column < m_view->model()->columnCount();
    }
    // The cell has no QObject; the grid's registration is what keeps it alive.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override
    {
        // Qt hands back the view's interface, which is the CalendarGrid the factory made.
        return QAccessible::queryAccessibleInterface(m_view.data());
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QAccessible::Role role() const override
    {
        const Layout layout = layoutOf(calendar());
        // The header row is checked first, so the corner cell, when both headers show, counts as a
        // column header.
        if (m_row < layout.firstRow)
            return QAccessible::ColumnHeader;
        if (m_column < layout.firstColumn)
            return QAccessible::RowHeader;
        return QAccessible::Cell;
    }

    QString text(QAccessible::Text kind) const override
    {
        // Only the name is answered, and only while the cell can still reach its model.
        if (kind != QAccessible::Name || !isValid())
            return {};
        const QCalendarWidget *calendar = this->calendar();
        const Layout layout = layoutOf(calendar);
        // Without a calendar, the cell says its model text as it stands.
        if (!calendar)
            return index().data(Qt::DisplayRole).toString();
        // Week-number column: the corner is empty, the others read "Week" and the number the model
        // shows.
        if (m_column < layout.firstColumn)
            return m_row < layout.firstRow
                ? QString()
                : QCalendarWidget::tr("Week %1").arg(index().data(Qt::DisplayRole).toString());
        if (m_row < layout.firstRow)
            return QLocale().dayName(weekdayOfColumn(calendar, m_column - layout.firstColumn));
        // Date cells say the full date in the locale's long format.
        return QLocale().toString(date(), QLocale::LongFormat);
    }
    void setText(QAccessible::Text, const QString &) override { }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        // visualRect is in viewport coordinates; only its corner is mapped to the screen, and its
        // size stays.
        const QRect inViewport = m_view->visualRect(index());
        return { m_view->viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size() };
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        // An invalid cell reports only that, so nothing below touches a missing view or model.
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        if (!m_view->isVisible())
            state.invisible = true;
        // Header cells report visibility only; they can be neither selected nor focused.
        if (role() != QAccessible::Cell)
            return state;
        const QCalendarWidget *calendar = this->calendar();
        const QDate date = this->date();
        // Dates outside the calendar's minimum and maximum are disabled and not selectable.
        if (calendar && (date < calendar->minimumDate() || date > calendar->maximumDate())) {
            state.disabled = true;
            return state;
        }
        state.selectable = true;
        state.focusable = true;
        state.selected = isSelected();
        // Focused only while the view itself has focus and its current index is this cell.
        state.focused = m_view->hasFocus() && m_view->currentIndex() == index();
        return state;
    }

    // The cell's place in the table a reader walks.
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QList<QAccessibleInterface *> columnHeaderCells() const override
    {
        const Layout layout = layoutOf(calendar());
        // Relies on the view's interface being the CalendarGrid the factory made.
        auto *grid = static_cast<CalendarGrid *>(parent());
        // No header row shown: a date cell has no column header.
        if (!grid || layout.firstRow == 0)
            return {};
        // Model row 0 in this cell's model column is its weekday header.
        return { grid->cell(0, m_column) };
    }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    // Reader coordinates: the model column and row minus the header offsets, negative for header
    // cells.
    int columnIndex() const override { return m_column - layoutOf(calendar()).firstColumn; }
    int rowIndex() const override { return m_row - layoutOf(calendar()).firstRow; }
    bool isSelected() const override
    {
        return isValid() && m_view->selectionModel()
            && m_view->selectionModel()->isSelected(index());
    }
    QAccessibleInterface *table() const override { return parent(); }

    // Model coordinates, unlike rowIndex() and columnIndex().
    int row() const { return m_row; }
    int column() const { return m_column; }

private:
    // Callers check isValid() first, because the view or the model may be gone.
    QModelIndex index() const { return m_view->model()->index(m_row, m_column); }
    QCalendarWidget *calendar() const { return m_view ? calendarOf(m_view) : nullptr; }
    QDate date() const
    {
        const QCalendarWidget *calendar = this->calendar();
        // The reader row is passed as the week, so week 0 is the first row of dates, not the
        // header.
        return calendar ? dateOfCell(calendar, index(), m_row - layoutOf(calendar).firstRow)
                        : QDate();
    }

    QPointer<QTableView> m_view;
    int m_row;
    int m_column;
};

CalendarGrid::CalendarGrid(QTableView *view)
    : QAccessibleWidget(view, QAccessible::Table)
{
    if (QCalendarWidget *calendar = calendarOf(view)) {
        // The view is the connection's context, so the connection ends with the view. The grid is
        // looked up again on each change rather than captured, so the lambda never reaches a grid
        // Qt has already deleted.
        QObject::connect(calendar, &QCalendarWidget::currentPageChanged, view, [view] {
            // With no accessibility client active, nothing is sent and no interfaces are created.
            if (!QAccessible::isActive())
                return;
            if (auto *grid
                = static_cast<CalendarGrid *>(QAccessible::queryAccessibleInterface(view)))
                grid->tellNamesChanged();
        });
    }
}

CalendarGrid::~CalendarGrid()
{
    // Each registered cell is owned by Qt until deleted here; readers holding its id then get no
    // interface.
    for (const QAccessible::Id id : std::as_const(m_cells))
        QAccessible::deleteAccessibleInterface(id);
}

// The inverse of child(). Example: model cell (1, 0) with 7 columns gives (1 + 1) * 8 + 0 + 1 =
// 17, and child(17) gives row 1, column 0 back.
int CalendarGrid::indexOfChild(const QAccessibleInterface *child) const
{
    for (auto it = m_cells.cbegin(); it != m_cells.cend(); ++it) {
        // A cell that is no longer valid is not counted as a child, so -1 is returned for it.
        if (QAccessible::accessibleInterface(it.value()) == child && child->isValid())
            return (it.key().first + 1) * (modelColumns() + 1) + it.key().second + 1;
    }
    return -1;
}

QAccessibleInterface *CalendarGrid::cell(int row, int column) const
{
    // Out-of-range coordinates get no cell, so no interface is ever registered for a place the
    // model lacks.
    if (row < 0 || column < 0 || row >= modelRows() || column >= modelColumns())
        return nullptr;
    const auto found = m_cells.constFind({ row, column });
    if (found != m_cells.cend())
        return QAccessible::accessibleInterface(found.value());
    auto *cell = new CalendarCell(view(), row, column);
    // Qt owns the interface once it is registered; the id is kept so the destructor can delete it.
    m_cells.insert({ row, column }, QAccessible::registerAccessibleInterface(cell));
    return cell;
}

// Sends the table's event first, then one for each cell created so far; cells not yet created have
// nothing for a reader to refresh.
void CalendarGrid::tellNamesChanged()
{
    QAccessibleEvent table(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&table);
    for (const QAccessible::Id id : std::as_const(m_cells)) {
        QAccessibleEvent event(QAccessible::accessibleInterface(id), QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

QAccessibleInterface *calendarInterface(const QString &className, QObject *object)
{
    // Only the class name of the calendar's internal table view is taken; everything else goes to
    // other factories.
    if (className != QLatin1String("QCalendarView"))
        return nullptr;
    auto *view = qobject_cast<QTableView *>(object);
    // A table view of that class outside a calendar keeps Qt's own interface.
    return view && calendarOf(view) ? new CalendarGrid(view) : nullptr;
}

// Looks up the buttons by their object names; a button that is not found is skipped without a
// word.
void nameButtons(QCalendarWidget *calendar)
{
    const QLocale locale;
    const QDate shown(calendar->yearShown(), calendar->monthShown(), 1);
    const auto name = [calendar](const char *objectName, const QString &text) {
        if (auto *button = calendar->findChild<QWidget *>(QLatin1String(objectName)))
            button->setAccessibleName(text);
    };
    // The standalone month name is used, the form a month takes on its own rather than inside a
    // date.
    name("qt_calendar_monthbutton",
        QCalendarWidget::tr("Month: %1").arg(locale.standaloneMonthName(shown.month())));
    name("qt_calendar_yearbutton", QCalendarWidget::tr("Year: %1").arg(shown.year()));
    name("qt_calendar_yearedit", QCalendarWidget::tr("Year"));
    name("qt_calendar_prevmonth", QCalendarWidget::tr("Previous month"));
    name("qt_calendar_nextmonth", QCalendarWidget::tr("Next month"));
}

} // namespace

void installCalendarAccessibility()
{
    // The static is initialised once, so however often this is called, the factory is installed
    // only once in the process.
    static const bool installed = (QAccessible::installFactory(calendarInterface), true);
    Q_UNUSED(installed);
}

void nameCalendarButtons(QCalendarWidget *calendar)
{
    nameButtons(calendar);
    // Named now and again on each page change; the calendar is the context, so the connection ends
    // with it.
    QObject::connect(calendar, &QCalendarWidget::currentPageChanged, calendar,
        [calendar] { nameButtons(calendar); });
}

} // namespace app
