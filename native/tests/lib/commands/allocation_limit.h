// Allocation failure on demand, for the tests that a command running out of memory
// fails alone. The test program that links allocation_limit.cpp replaces the
// global operator new and delete: while an AllocationLimit lives, every allocation
// of at least its size throws std::bad_alloc, as an allocation beyond the memory
// left would; smaller ones go on as usual.
#pragma once

#include <cstddef>

namespace tally::test_support {

class AllocationLimit {
 public:
  explicit AllocationLimit(std::size_t failing_size);
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
  ~AllocationLimit();
};

}  // namespace tally::test_support
