// The global allocator of a benchmark program, replaced by one that counts:
// link CountingAllocator.cpp into a program of its own.
#pragma once

#include <cstddef>

// Calls of operator new so far, on the program's one thread.
std::size_t AllocationCount();
