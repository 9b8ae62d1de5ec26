#pragma once
// The process's descriptors as a run sees them: its limit, its table grown
// ahead of the threads, and the descriptors a run leaves to the rest of
// the process.

#include <cstddef>

namespace foldwise {

// The process's limit of open descriptors (1024 where it cannot be asked;
// SIZE_MAX where there is none).
size_t DescriptorLimit();

// Grows the process's table of descriptors to hold `count` of them (within
// the limit and the reserve), so that it need not grow while threads run:
// the kernel waits for a grace period (milliseconds) to grow a table that
// threads share, and every thread opening a file waits with it.
void ReserveDescriptors(size_t count);

// Descriptors a run leaves to the rest of the process (a window's toolkit
// needs some to go on): while `reserve` is above 0, no descriptor numbered
// within `reserve` of the process's limit is kept, so that at least so many
// stay free. Set by the scan for its run; 0 (the default) leaves none.
void SetDescriptorReserve(size_t reserve);
// Whether `fd` is among those descriptors.
bool InDescriptorReserve(int fd);
// `fd` when it is not; else closed, and -1 with errno EMFILE, as though the
// process had run out of descriptors.
int KeepOutOfReserve(int fd);

}  // namespace foldwise
