// The Decoder's private state, opened for the tests and fuzzers that fill the
// window by hand, define filters without a bit stream, or check the PPM arena
// after a run. Nothing in the module includes this.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "decode/decoder.h"
#include "decode/filter_vm.h"
#include "decode/ppm_model.h"

struct DecoderAccess {
  Decoder& d;

  // --- window ---
  uint8_t* window() const { return d.window; }
  uint32_t& outPos() const { return d.outPos; }
  uint32_t& flushedPos() const { return d.flushedPos; }
  int64_t producedSize() const { return d.producedSize; }
  void resetState(bool solid) const { d.resetState(solid); }
  void flushWindow() const { d.flushWindow(); }

  // --- input ---
  BitInput& input() const { return d.input; }

  // --- filters ---
  bool addFilter(uint32_t flags, const uint8_t* bytes, uint32_t length) const {
    return d.addFilter(flags, bytes, length);
  }
  bool readFilterFromBits() const { return d.readFilterFromBits(); }
  void resetFilters() const { d.resetFilters(); }
  std::vector<std::unique_ptr<PendingFilter>>& pendingFilters() const { return d.pendingFilters; }
  const std::vector<std::unique_ptr<FilterProgram>>& filterPrograms() const { return d.filterPrograms; }
  FilterVm& vm() const { return *d.vm; }

  // --- PPM ---
  PpmModel& ppm() const { return *d.ppm; }
};
