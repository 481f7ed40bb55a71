/*
 * Builds a FileError from an errno code, with the system's message for it.
 */
#include "host/file_store.h"

#include <cerrno>

namespace host {

FileError FileError::fromErrno(int code)
{
    return { code, qt_error_string(code) };
}

FileError FileError::cancelled()
{
    return fromErrno(ECANCELED);
}

} // namespace host
