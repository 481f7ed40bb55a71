/*
 * A QLabel that acts as a link: it emits clicked() when the left button is released inside it, or
 * when Enter, Return or Space is pressed without modifiers. It paints its caption itself so that
 * the access key shows underlined, and it draws a focus frame around the caption alone. A factory,
 * installed once, gives each label an accessible link interface whose click action emits the same
 * signal.
 */
#include "app/link_label.h"

#include "app/caption.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace app {

LinkLabel::LinkLabel(const QString &caption, QWidget *parent)
    : QLabel(caption, parent)
{
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the label; a mouse click does not give it the focus.
    setFocusPolicy(Qt::TabFocus);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent *event)
{
    // A release outside the label emits nothing, so dragging off the label cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
    // The base class still gets every release, clicked or not.
    QLabel::mouseReleaseEvent(event);
}

void LinkLabel::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // The keypad modifier is allowed, so keypad Enter clicks; Ctrl+Space and other
        // combinations fall through to QLabel.
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            Q_EMIT clicked();
            return;
        }
        break;
    default:
        break;
    }
    QLabel::keyPressEvent(event);
}

void LinkLabel::paintEvent(QPaintEvent *)
{
    // A plain QLabel shows the ampersand itself unless it has a buddy to give the focus to.
    QPainter painter(this);
    // TextShowMnemonic draws the access key underlined instead of printing the ampersand.
    const int flags = int(alignment()) | Qt::TextShowMnemonic;
    style()->drawItemText(
        &painter, contentsRect(), flags, palette(), isEnabled(), text(), foregroundRole());
    if (hasFocus()) {
        // The frame goes round the caption only, so the label's stored place and size stay.
        QStyleOptionFocusRect option;
        option.initFrom(this);
        // The frame is widened by one pixel on each side and clipped to the label's own rect.
        option.rect = style()
                          ->itemTextRect(fontMetrics(), contentsRect(), flags, isEnabled(), text())
                          .adjusted(-1, 0, 1, 0)
            & rect();
        option.backgroundColor = palette().color(backgroundRole());
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

namespace {

// The name by which the click action is listed, translated and run.
const QString clickAction = QStringLiteral("click");

// A link for screen readers: its name is the caption without the ampersand, and its one action
// clicks it, as the mouse and the keys do.
class LinkLabelAccessible : public QAccessibleWidget
{
public:
    explicit LinkLabelAccessible(LinkLabel *label)
        : QAccessibleWidget(label, QAccessible::Link)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        // An accessible name set on the widget wins over the caption.
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return withoutAmpersands(static_cast<const QLabel *>(widget())->text());
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.linked = true;
        return state;
    }

    QStringList actionNames() const override
    {
        // Click comes first, ahead of the plain widget's own actions.
        return QStringList { clickAction } + QAccessibleWidget::actionNames();
    }
    QString localizedActionName(const QString &action) const override
    {
        return action == clickAction ? LinkLabel::tr("Click")
                                     : QAccessibleWidget::localizedActionName(action);
    }
    QString localizedActionDescription(const QString &action) const override
    {
        return action == clickAction ? LinkLabel::tr("Clicks the link")
                                     : QAccessibleWidget::localizedActionDescription(action);
    }
    void doAction(const QString &action) override
    {
        // The same signal as the mouse and the keys, so connected slots cannot tell the three
        // apart.
        if (action == clickAction)
            Q_EMIT static_cast<LinkLabel *>(widget())->clicked();
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface *linkLabelInterface(const QString &className, QObject *object)
{
    // Only the exact class name of LinkLabel matches; any other class name gets no interface here.
    if (className != QLatin1String(LinkLabel::staticMetaObject.className()))
        return nullptr;
    auto *label = qobject_cast<LinkLabel *>(object);
    return label ? new LinkLabelAccessible(label) : nullptr;
}

} // namespace

void installLinkLabelAccessibility()
{
    // The static is initialised once, so the factory is installed only once however often this is
    // called.
    static const bool installed = (QAccessible::installFactory(linkLabelInterface), true);
    Q_UNUSED(installed);
}

} // namespace app
