#include "find/spoken_status.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace find {
namespace {

QAccessibleInterface *spokenStatusInterface(const QString &className, QObject *object)
{
    if (className != QLatin1String(SpokenStatus::staticMetaObject.className()))
        return nullptr;
    auto *status = qobject_cast<SpokenStatus *>(object);
    return status ? new QAccessibleWidget(status, QAccessible::Notification) : nullptr;
}

} // namespace

SpokenStatus::SpokenStatus(QWidget *parent)
    : QWidget(parent)
{
    static const bool installed = (QAccessible::installFactory(spokenStatusInterface), true);
    Q_UNUSED(installed);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(0, 0);
    hide();
}

void SpokenStatus::say(const QString &text)
{
    if (text.isEmpty() || !QAccessible::isActive())
        return;
    setAccessibleName(text);
    // Hidden and shown again, so that a second message, even the same one, is told too.
    hide();
    show();
}

} // namespace find
