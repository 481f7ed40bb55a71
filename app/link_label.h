#pragma once

#include <QLabel>

namespace app {

// A label that acts as a link: it shows its caption's access key underlined and reports clicks.
// The keyboard reaches it too: Tab stops on it, it shows a focus frame, and Enter or Space
// clicks it. Screen readers see a link with a click action (installLinkLabelAccessibility).
class LinkLabel : public QLabel
{
    Q_OBJECT
public:
    explicit LinkLabel(const QString &caption, QWidget *parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

// Makes Qt give every LinkLabel the interface of a link. Call it before the first one is shown:
// Qt asks for a widget's interface once and keeps it.
void installLinkLabelAccessibility();

} // namespace app
