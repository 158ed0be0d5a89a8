#pragma once
// A reader of safetensors files: an 8-byte little-endian header length, a JSON header naming each
// tensor's type, shape and byte range, then the tensor data. The file is memory-mapped; every
// range is checked against the file before it is handed out.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::embedding {

struct TensorView {
  std::string dtype;  // "F32", "F16", "I64", ...
  std::vector<std::int64_t> shape;
  const std::byte* data = nullptr;  // inside the mapping; not aligned in general
  std::size_t size = 0;             // bytes
  std::int64_t elements() const;
};

class SafetensorsFile {
 public:
  static std::unique_ptr<SafetensorsFile> open(const std::filesystem::path& path,
                                               std::string* error);
  ~SafetensorsFile();
  SafetensorsFile(const SafetensorsFile&) = delete;
  SafetensorsFile& operator=(const SafetensorsFile&) = delete;

  const TensorView* find(const std::string& name) const;
  const std::map<std::string, TensorView>& tensors() const { return tensors_; }

  // The named tensor as 32-bit floats in host order, when it is F32 with exactly that shape.
  std::optional<std::vector<float>> floats(const std::string& name,
                                           const std::vector<std::int64_t>& shape,
                                           std::string* error) const;

 private:
  SafetensorsFile() = default;
  void* map_ = nullptr;
  std::size_t map_size_ = 0;
  std::map<std::string, TensorView> tensors_;
};

}  // namespace ostrel::embedding
