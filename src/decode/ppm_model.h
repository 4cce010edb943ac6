// Placeholder: the PPM model lands with its own change.
#pragma once

class PpmModel {
 public:
  PpmModel() = default;
};
