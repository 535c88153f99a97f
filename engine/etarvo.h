#pragma once
// The exception that carries a failure code from where a run fails to the
// worker's top level.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/failures.h"

namespace engine {

class ETarvo : public std::runtime_error {
 public:
  explicit ETarvo(int32_t code) : std::runtime_error(""), iException(code) {}
  ETarvo(int32_t code, const std::string& sMsg) : std::runtime_error(sMsg), iException(code) {}
  ETarvo(int32_t code, const char* sMsg) : std::runtime_error(sMsg), iException(code) {}
  ETarvo(int32_t code, int32_t iInfo) : std::runtime_error(std::to_string(iInfo)), iException(code) {}
  explicit ETarvo(TFailure failure) : ETarvo(Code(failure)) {}
  ETarvo(TFailure failure, const std::string& sMsg) : ETarvo(Code(failure), sMsg) {}

  int32_t iException;
};

}  // namespace engine
