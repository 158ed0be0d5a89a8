#pragma once
// One fuzz target: libFuzzer calls this with each input it makes; the plain driver
// (driver_main.cpp) calls it with each file of a corpus. Returns 0; a fault ends the process.
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

inline std::string_view fuzz_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
