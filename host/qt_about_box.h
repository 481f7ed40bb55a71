/*
 * Qt implementation of the about box, shown over a window given at construction.
 */
#pragma once

#include "host/about_box.h"

class QWidget;

namespace host {

class QtAboutBox : public AboutBox
{
public:
    explicit QtAboutBox(QWidget *owner);
    void show(const QString &applicationText, const QString &otherText) override;

private:
    // The parent of every box shown; this object never deletes it.
    QWidget *m_owner;
};

} // namespace host
