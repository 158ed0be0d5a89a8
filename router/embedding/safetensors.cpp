/*
 * Opens a safetensors file by mapping it read-only. It reads the little-endian header length from
 * the first 8 bytes and parses the JSON header that follows. Each entry except "__metadata__"
 * becomes a TensorView that points into the mapping, after read_entry has checked its type, shape
 * and byte range against the data section. The views stay valid only while the SafetensorsFile
 * that owns the mapping lives; its destructor unmaps it. floats copies a view out as host-order
 * floats when its type and shape match what the caller expects.
 */
#include "router/embedding/safetensors.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <limits>

#include "core/json.h"

namespace ostrel::embedding {

namespace {

// A header larger than this is not a model header.
constexpr std::uint64_t kMaxHeader = 100u << 20;

// Bytes per element of each known dtype. 0 marks an unknown dtype, which read_entry refuses.
std::size_t dtype_size(const std::string& dtype) {
  if (dtype == "F64" || dtype == "I64" || dtype == "U64") return 8;
  if (dtype == "F32" || dtype == "I32" || dtype == "U32") return 4;
  if (dtype == "F16" || dtype == "BF16" || dtype == "I16" || dtype == "U16") return 2;
  if (dtype == "I8" || dtype == "U8" || dtype == "BOOL" || dtype == "F8_E4M3" ||
      dtype == "F8_E5M2") {
    return 1;
  }
  return 0;
}

// Formats a shape for error messages; {3, 2} becomes "[3, 2]".
std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
  return out + "]";
}

// Reads one header entry into `view`, checking every number against the data section.
bool read_entry(const std::string& name, const ojson& entry, const std::byte* data,
                std::uint64_t data_size, TensorView& view, std::string& error) {
  // All four fields must have the right JSON types, and data_offsets must have exactly two
  // elements, before any field is read.
  if (!entry.is_object() || !entry.contains("dtype") || !entry["dtype"].is_string() ||
      !entry.contains("shape") || !entry["shape"].is_array() || !entry.contains("data_offsets") ||
      !entry["data_offsets"].is_array() || entry["data_offsets"].size() != 2) {
    error = "malformed header entry for " + name;
    return false;
  }
  view.dtype = entry["dtype"].get<std::string>();
  std::size_t unit = dtype_size(view.dtype);
  if (unit == 0) {
    error = "unknown type " + view.dtype + " of " + name;
    return false;
  }
  std::uint64_t count = 1;
  for (const ojson& dim : entry["shape"]) {
    // Only non-negative integers pass, so a shape such as [-1, 6] is refused.
    if (!dim.is_number_unsigned()) {
      error = "bad shape of " + name;
      return false;
    }
    std::uint64_t d = dim.get<std::uint64_t>();
    // Before each multiply, count must not exceed max / d / unit, so count * d * unit still fits
    // in 64 bits. A zero dimension skips this test and makes the count 0.
    if (d != 0 && count > std::numeric_limits<std::uint64_t>::max() / d / unit) {
      error = "shape of " + name + " is too large";
      return false;
    }
    count *= d;
    view.shape.push_back(static_cast<std::int64_t>(d));
  }
  const ojson& offsets = entry["data_offsets"];
  if (!offsets[0].is_number_unsigned() || !offsets[1].is_number_unsigned()) {
    error = "bad data offsets of " + name;
    return false;
  }
  std::uint64_t begin = offsets[0].get<std::uint64_t>();
  std::uint64_t end = offsets[1].get<std::uint64_t>();
  // The range must run forward, end inside the data section and hold exactly count * unit bytes; a
  // shape of [2, 3] in F32 needs end - begin = 24. begin > end is tested first, so end - begin
  // cannot wrap.
  if (begin > end || end > data_size || end - begin != count * unit) {
    error = "data of " + name + " lies outside the file or does not fit its shape";
    return false;
  }
  view.data = data + begin;
  view.size = static_cast<std::size_t>(end - begin);
  return true;
}

}  // namespace

std::int64_t TensorView::elements() const {
  std::int64_t n = 1;
  for (std::int64_t d : shape) n *= d;
  return n;
}

// Once map_ is set, every returned file and every failure path after that point ends up here, so
// the mapping is released once.
SafetensorsFile::~SafetensorsFile() {
  if (map_) munmap(map_, map_size_);
}

std::unique_ptr<SafetensorsFile> SafetensorsFile::open(const std::filesystem::path& path,
                                                       std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why + ": " + path.string();
    return nullptr;
  };
  // O_NONBLOCK keeps open from waiting when the path is a FIFO, which the regular-file test below
  // then refuses.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  std::size_t size = static_cast<std::size_t>(st.st_size);
  if (size < 8) {
    ::close(fd);
    return fail("too short for a safetensors file");
  }
  // The descriptor is closed right after mmap; the mapping stays valid without it.
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return fail(std::strerror(errno));
  // From here on, an early return through fail destroys `file`, and its destructor unmaps the
  // memory.
  std::unique_ptr<SafetensorsFile> file(new SafetensorsFile());
  file->map_ = map;
  file->map_size_ = size;

  const auto* bytes = static_cast<const std::byte*>(map);
  std::uint64_t header_size = 0;
  // Builds the length from byte 7 down to byte 0, reading the 8 bytes as a little-endian number
  // whatever the byte order of the host.
  for (int i = 7; i >= 0; --i)
    header_size = (header_size << 8) | std::to_integer<std::uint8_t>(bytes[i]);
  // size is at least 8 here, so size - 8 cannot wrap. A claimed length of 2^64 - 1 fails the
  // kMaxHeader test.
  if (header_size > kMaxHeader || header_size > size - 8) return fail("header length out of range");
  std::string parse_error;
  auto header = parse_json(std::string_view(reinterpret_cast<const char*>(bytes + 8), header_size),
                           &parse_error);
  if (!header || !header->is_object()) return fail("header is not a JSON object");
  const std::byte* data = bytes + 8 + header_size;
  // The data section is everything after the header; tensor offsets count from its start.
  const std::uint64_t data_size = size - 8 - header_size;
  for (const auto& [name, entry] : header->items()) {
    if (name == "__metadata__") continue;
    TensorView view;
    std::string why;
    if (!read_entry(name, entry, data, data_size, view, why)) return fail(why);
    file->tensors_.emplace(name, std::move(view));
  }
  return file;
}

const TensorView* SafetensorsFile::find(const std::string& name) const {
  auto it = tensors_.find(name);
  return it == tensors_.end() ? nullptr : &it->second;
}

std::optional<std::vector<float>> SafetensorsFile::floats(const std::string& name,
                                                          const std::vector<std::int64_t>& shape,
                                                          std::string* error) const {
  const TensorView* view = find(name);
  if (!view) {
    if (error) *error = "the model has no tensor " + name;
    return std::nullopt;
  }
  // The shape must match exactly, so [2, 3] does not stand in for [3, 2] even though both hold six
  // elements.
  if (view->dtype != "F32" || view->shape != shape) {
    if (error) {
      *error = "tensor " + name + " is " + view->dtype + " " + shape_text(view->shape) +
               ", expected F32 " + shape_text(shape);
    }
    return std::nullopt;
  }
  // memcpy copies the bytes because view->data need not be aligned for float. read_entry made sure
  // that size equals the element count times 4.
  std::vector<float> out(view->size / sizeof(float));
  std::memcpy(out.data(), view->data, view->size);
  // The file stores little-endian floats, so only a big-endian host swaps each 32-bit word.
  if constexpr (std::endian::native == std::endian::big) {
    for (float& f : out) {
      auto bits = std::bit_cast<std::uint32_t>(f);
      f = std::bit_cast<float>(__builtin_bswap32(bits));
    }
  }
  return out;
}

}  // namespace ostrel::embedding
