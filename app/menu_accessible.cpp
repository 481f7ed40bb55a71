/*
 * Installs an accessibility factory that gives each action that is an item of a popup menu its own
 * interface in place of Qt's. That interface reports the item's role, name, states, screen
 * geometry, its submenu as its one child, and one action, which presses the item or shows its
 * submenu. Its key binding comes from menuItemKeyBinding, which joins the caption's access key,
 * the path of access keys from the menu bar (pathTo) and the shortcut in GTK syntax
 * (gtkAccelerator). Menu bar items and actions that belong to no menu get nullptr from the
 * factory, so Qt keeps its own interface for them.
 */
#include "app/menu_accessible.h"

#include "app/caption.h"

#include <QAccessible>
#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QStyle>
#include <QWindow>

namespace app {
namespace {

// The access key of a caption: the character after its first '&' that is not "&&".
QChar accessKey(const QString &caption)
{
    // Stopping one short of the end means a trailing '&' yields nothing, and the extra ++i skips a
    // "&&" pair: in "Save && &Quit" the pair is passed over and 'Q' is returned.
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption.at(i) != QLatin1Char('&'))
            continue;
        if (caption.at(i + 1) != QLatin1Char('&'))
            return caption.at(i + 1);
        ++i;
    }
    return {};
}

// A key as GTK names it in accelerators, which is what AT-SPI readers parse.
QString gtkKeyName(Qt::Key key)
{
    // Qt's codes for A–Z and 0–9 run in order, so Key_O maps to "o", Key_7 to "7", and Key_F12 to
    // "F12".
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return QString(QChar(u'a' + (key - Qt::Key_A)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return QString(QChar(u'0' + (key - Qt::Key_0)));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    switch (key) {
    case Qt::Key_Return:
        return QStringLiteral("Return");
    case Qt::Key_Enter:
        return QStringLiteral("KP_Enter");
    case Qt::Key_Escape:
        return QStringLiteral("Escape");
    case Qt::Key_Tab:
        return QStringLiteral("Tab");
    case Qt::Key_Backspace:
        return QStringLiteral("BackSpace");
    case Qt::Key_Delete:
        return QStringLiteral("Delete");
    case Qt::Key_Insert:
        return QStringLiteral("Insert");
    case Qt::Key_Home:
        return QStringLiteral("Home");
    case Qt::Key_End:
        return QStringLiteral("End");
    case Qt::Key_PageUp:
        return QStringLiteral("Page_Up");
    case Qt::Key_PageDown:
        return QStringLiteral("Page_Down");
    case Qt::Key_Left:
        return QStringLiteral("Left");
    case Qt::Key_Right:
        return QStringLiteral("Right");
    case Qt::Key_Up:
        return QStringLiteral("Up");
    case Qt::Key_Down:
        return QStringLiteral("Down");
    case Qt::Key_Space:
        return QStringLiteral("space");
    default:
        // Any other key falls back to Qt's portable text for it.
        return QKeySequence(key).toString(QKeySequence::PortableText);
    }
}

// The first chord of a shortcut in GTK's syntax ("<Control>o"); readers speak it "Ctrl+O".
QString gtkAccelerator(const QKeySequence &shortcut)
{
    if (shortcut.isEmpty())
        return {};
    // Only the first chord is used, so the rest of a multi-chord shortcut never reaches the
    // reader.
    const QKeyCombination chord = shortcut[0];
    QString out;
    const Qt::KeyboardModifiers modifiers = chord.keyboardModifiers();
    // Modifiers come out in a fixed order, Shift then Control then Alt then Super, so Ctrl+Shift+S
    // gives "<Shift><Control>s".
    if (modifiers & Qt::ShiftModifier)
        out += QLatin1String("<Shift>");
    if (modifiers & Qt::ControlModifier)
        out += QLatin1String("<Control>");
    if (modifiers & Qt::AltModifier)
        out += QLatin1String("<Alt>");
    if (modifiers & Qt::MetaModifier)
        out += QLatin1String("<Super>");
    return out + gtkKeyName(chord.key());
}

QString accessKeyName(const QString &caption)
{
    const QChar key = accessKey(caption);
    // The key is lower-cased to match GTK names: "&File" gives "f", and a caption without an
    // access key gives an empty string.
    return key.isNull() ? QString() : QString(key.toLower());
}

// The popup menu the action is an item of (the first, if it is in several).
QMenu *owningMenu(const QAction *action)
{
    // The menu bar is not a QMenu, so an action that appears only in the bar returns nullptr.
    for (QObject *object : action->associatedObjects())
        if (auto *menu = qobject_cast<QMenu *>(object))
            return menu;
    return nullptr;
}

// The keys that open `menu` from the menu bar, each step's access key separated by ':' ("<Alt>f",
// "<Alt>f:r" for a submenu); empty for a menu no menu bar leads to (a context menu).
QString pathTo(const QMenu *menu, int depth = 0)
{
    const QAction *opener = menu->menuAction();
    // The depth limit ends the recursion with an empty path if a chain of menus nests more than
    // eight deep or loops back on itself.
    if (!opener || depth > 8)
        return {};
    const QString key = accessKeyName(opener->text());
    // If any step has no access key, no key can be pressed there, so the whole path is empty.
    if (key.isEmpty())
        return {};
    // Stops at the menu bar, otherwise climbs through the parent menu: "&Recent" inside "&File"
    // gives "<Alt>f" + ':' + "r".
    for (QObject *object : opener->associatedObjects()) {
        if (qobject_cast<QMenuBar *>(object))
            return QLatin1String("<Alt>") + key;
        if (auto *parent = qobject_cast<QMenu *>(object)) {
            const QString above = pathTo(parent, depth + 1);
            if (!above.isEmpty())
                return above + QLatin1Char(':') + key;
        }
    }
    return {};
}

// An item of a popup menu as Qt's own interface describes it (role, name, states, geometry, the
// action that runs or opens it), with its key binding in the three parts readers look for.
class MenuItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    // QPointer turns both members null once the menu or action is destroyed, which makes isValid
    // false and every query empty.
    MenuItemAccessible(QMenu *owner, QAction *action)
        : m_owner(owner)
        , m_action(action)
    {
    }

    bool isValid() const override { return m_owner && m_action; }
    QObject *object() const override { return m_action; }
    QWindow *window() const override
    {
        return m_owner ? m_owner->window()->windowHandle() : nullptr;
    }

    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(m_owner.data());
    }
    // An item that opens a submenu has that submenu as its only child, at index 0.
    int childCount() const override { return m_action && m_action->menu() ? 1 : 0; }
    QAccessibleInterface *child(int index) const override
    {
        if (index != 0 || !m_action || !m_action->menu())
            return nullptr;
        return QAccessible::queryAccessibleInterface(m_action->menu());
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && m_action && child->object() == m_action->menu() ? 0 : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        QAccessibleInterface *submenu = child(0);
        return submenu && submenu->rect().contains(x, y) ? submenu : nullptr;
    }

    QString text(QAccessible::Text kind) const override
    {
        if (!m_action)
            return {};
        switch (kind) {
        case QAccessible::Name:
            return withoutAmpersands(m_action->text());
        case QAccessible::Accelerator:
            // A shortcut in the platform's own text wins; otherwise the lower-cased access key is
            // given.
            if (!m_action->shortcut().isEmpty())
                return m_action->shortcut().toString(QKeySequence::NativeText);
            return accessKeyName(m_action->text());
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString &) override { }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        // actionGeometry is in the menu's coordinates, so it is shifted by the menu's screen
        // origin.
        return m_owner->actionGeometry(m_action).translated(m_owner->mapToGlobal(QPoint(0, 0)));
    }

    QAccessible::Role role() const override
    {
        return m_action && m_action->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid())
            return state;
        // Hidden if either the menu or the item is hidden; a separator is always reported as
        // disabled.
        if (!m_owner->isVisible() || !m_action->isVisible())
            state.invisible = true;
        if (m_owner->activeAction() == m_action)
            state.focused = true;
        if (m_owner->style()->styleHint(QStyle::SH_Menu_MouseTracking, nullptr, m_owner))
            state.hotTracked = true;
        if (m_action->isSeparator() || !m_action->isEnabled())
            state.disabled = true;
        state.checkable = m_action->isCheckable();
        state.checked = m_action->isChecked();
        return state;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // Only the action interface is offered; every other interface type gets nullptr.
        return type == QAccessible::ActionInterface
            ? static_cast<QAccessibleActionInterface *>(this)
            : nullptr;
    }

    QStringList actionNames() const override
    {
        if (!m_action || m_action->isSeparator())
            return {};
        // There is exactly one action name: show-menu for an item that opens a submenu, press for
        // any other item, and none for a separator.
        return { m_action->menu() ? showMenuAction() : pressAction() };
    }
    void doAction(const QString &name) override
    {
        if (!isValid() || !m_action->isEnabled())
            return;
        if (name == pressAction()) {
            m_action->trigger();
        } else if (name == showMenuAction()) {
            // Show-menu toggles: it hides a submenu that is already open, and otherwise makes this
            // item the menu's active action.
            if (m_action->menu() && m_action->menu()->isVisible())
                m_action->menu()->hide();
            else
                m_owner->setActiveAction(m_action);
        }
    }
    QStringList keyBindingsForAction(const QString &name) const override
    {
        // The three-part binding is given only for the action name this item reports.
        if (!m_action || !actionNames().contains(name))
            return {};
        // Qt's bridge joins the list with ';', which makes the three parts.
        return menuItemKeyBinding(m_action).split(QLatin1Char(';'));
    }

private:
    QPointer<QMenu> m_owner;
    QPointer<QAction> m_action;
};

QAccessibleInterface *menuItemInterface(const QString &className, QObject *object)
{
    // The check is on the exact class name, so an object whose class name differs from QAction's,
    // such as a subclass, keeps Qt's interface.
    if (className != QLatin1String(QAction::staticMetaObject.className()))
        return nullptr;
    auto *action = qobject_cast<QAction *>(object);
    QMenu *menu = action ? owningMenu(action) : nullptr;
    // An item of the menu bar itself is Qt's, as is an action that is no menu's item.
    return menu ? new MenuItemAccessible(menu, action) : nullptr;
}

} // namespace

// For Open under File this returns "o;<Alt>f:o;<Control>o". The two ';' are always present, so
// empty parts keep their place.
QString menuItemKeyBinding(const QAction *action)
{
    const QString key = accessKeyName(action->text());
    const QMenu *menu = owningMenu(action);
    const QString above = menu ? pathTo(menu) : QString();
    // The path is given only when both the item and every menu above it have access keys.
    const QString path
        = above.isEmpty() || key.isEmpty() ? QString() : above + QLatin1Char(':') + key;
    return key + QLatin1Char(';') + path + QLatin1Char(';') + gtkAccelerator(action->shortcut());
}

void installMenuAccessibility()
{
    // A function-local static is initialised once, so repeated calls register the factory only
    // once.
    static const bool installed = (QAccessible::installFactory(menuItemInterface), true);
    Q_UNUSED(installed);
}

} // namespace app
