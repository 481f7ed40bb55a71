#pragma once

#include "host/file_dialog.h"

class QFileDialog;
class QWidget;

namespace host {

// The file dialog instance "CommonDialog1": one Qt (non-native) QFileDialog over the main window,
// used for both Open and Save, holding the last file name.
class QtFileDialog : public FileDialog
{
public:
    explicit QtFileDialog(QWidget *parent);

    bool showOpen() override;
    bool showSave() override;
    QString fileName() const override { return m_fileName; }
    void setFileName(const QString &name) override { m_fileName = name; }

private:
    bool show();
    QFileDialog *dialog();

    QWidget *m_parent;
    QFileDialog *m_dialog = nullptr;
    QString m_fileName;
};

} // namespace host
