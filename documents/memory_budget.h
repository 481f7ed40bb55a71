#pragma once

// Whether a file fits in the memory the system can give the program: Linux grants an allocation
// of nearly any size and ends the program when the memory is touched, so Open asks first.

#include "host/system_memory.h"

#include <QString>

namespace documents {

// The most memory the program can still take, the least of what the machine has free, each
// control group's limit less its usage, and each resource limit less what the program uses. With
// no figure at all, as much as a qint64 holds.
qint64 memoryAvailable(const host::MemoryFigures &figures);

// The memory an Open of a file of `fileSize` bytes takes: the bytes as read, which the editor
// keeps, the editor's tree of pieces over them and room for the program to go on working. A file
// that is converted (see decodingAllocation()) takes its converted copy too, while its bytes are
// still held, and the tree is over the copy.
qint64 memoryToOpen(qint64 fileSize, qint64 decodingAllocation = 0);

// A size of a file or of memory as people read it in their language: "4.0 GiB", "1 byte".
QString byteSize(qint64 bytes);

} // namespace documents
