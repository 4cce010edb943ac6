// Placeholder: the filter machine lands with its own change.
#pragma once
#include <cstdint>

class FilterVm {
 public:
  FilterVm() = default;
};
struct FilterProgram {};
struct PendingFilter {};
