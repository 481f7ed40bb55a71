#pragma once

#include <QString>

namespace host {

// The one file dialog instance of the window. Its file name is shared by Open and Save.
class FileDialog
{
public:
    virtual ~FileDialog() = default;
    // Each shows its dialog modally, starting on the last file name when there is one. True when
    // the user confirmed a file, which fileName() then holds; a cancel leaves fileName() as it was.
    virtual bool showOpen() = 0;
    virtual bool showSave() = 0;
    virtual QString fileName() const = 0;
    // Puts back an earlier file name, for a command the user stopped after choosing a file.
    virtual void setFileName(const QString &name) = 0;
};

} // namespace host
