// The heap of a short run, mapped at once.
//
// A listing of thousands of jobs builds a megabyte or more of small objects
// (rows, texts). Each fresh page of the heap costs a page fault when first
// written: some 300 of them for a 64 MiB backup file's list, a fifth of the
// whole run on a virtual machine. Asked for at the start, the heap's first
// pages are mapped in one call and kept for the run.
#pragma once

#include <cstddef>

namespace cardlark {

// Keeps allocations below `bytes` on the heap and freed memory with the
// process, then maps the heap's first `bytes` (in huge pages where offered).
// For a program that lives for seconds, not for a window that stays open:
// memory freed is not given back until the process ends.
void MapHeapForShortRun(std::size_t bytes);

}  // namespace cardlark
