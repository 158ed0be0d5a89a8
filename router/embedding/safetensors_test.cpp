/*
 * Writes hand-built safetensors files to a temporary folder and checks that SafetensorsFile::open
 * accepts the sound one and refuses each file with a bad length, header, type, shape or range. For
 * the file that opens, floats must return the data for the right type and shape, and must refuse a
 * wrong shape, a tensor that is not F32 and a missing name.
 */
#include "router/embedding/safetensors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace ostrel::embedding {
namespace {

namespace fs = std::filesystem;

// A safetensors file: the header length (as given, or the true one), the header, the data.
std::string file_bytes(const std::string& header, const std::string& data,
                       std::optional<std::uint64_t> claimed = std::nullopt) {
  // claimed lets a case lie about the header length; without it, the true length is written.
  std::uint64_t n = claimed.value_or(header.size());
  std::string out;
  // The length goes out lowest byte first, as the little-endian prefix of the format requires.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return out + header + data;
}

std::string floats(std::initializer_list<float> values) {
  std::string out(values.size() * 4, '\0');
  // Copies the floats in host byte order, which matches the little-endian data of the file on a
  // little-endian host.
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

TEST(SafetensorsTest, ChecksEveryRangeAgainstTheFile) {
  const std::string good_header =
      R"({"__metadata__": {"format": "pt"},
          "w": {"dtype": "F32", "shape": [2, 3], "data_offsets": [0, 24]},
          "ids": {"dtype": "I64", "shape": [1], "data_offsets": [24, 32]}})";
  // 24 bytes of six floats for "w", then 8 zero bytes for the I64 tensor "ids".
  const std::string data = floats({1, 2, 3, 4, 5, 6}) + std::string(8, '\0');
  struct Case {
    const char* what;
    std::string bytes;
    bool opens;
  };
  // The data ends at byte 32, so the range [16, 40] runs past it. A shape of [2, 2] in F32 needs
  // 16 bytes, not 24. -1 is not an unsigned number. Q4 has no size. The range [8, 0] runs
  // backwards.
  const Case cases[] = {
      {"sound", file_bytes(good_header, data), true},
      {"too short", "abc", false},
      {"header past the end", file_bytes(good_header, data, 1u << 20), false},
      {"header length overflowing", file_bytes(good_header, data, ~0ull), false},
      {"header not JSON", file_bytes("{nope", data), false},
      {"data past the end",
       file_bytes(R"({"w": {"dtype": "F32", "shape": [2, 3], "data_offsets": [16, 40]}})", data),
       false},
      {"range not the shape's size",
       file_bytes(R"({"w": {"dtype": "F32", "shape": [2, 2], "data_offsets": [0, 24]}})", data),
       false},
      {"negative dimension",
       file_bytes(R"({"w": {"dtype": "F32", "shape": [-1, 6], "data_offsets": [0, 24]}})", data),
       false},
      {"unknown type",
       file_bytes(R"({"w": {"dtype": "Q4", "shape": [6], "data_offsets": [0, 24]}})", data), false},
      {"offsets reversed",
       file_bytes(R"({"w": {"dtype": "F32", "shape": [0], "data_offsets": [8, 0]}})", data), false},
  };
  char tmpl[] = "/tmp/safetensors-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  for (const Case& c : cases) {
    fs::path path = dir / "model.safetensors";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    std::string error;
    auto file = SafetensorsFile::open(path, &error);
    EXPECT_EQ(file != nullptr, c.opens) << c.what << ": " << error;
    if (!file) continue;
    EXPECT_EQ(*file->floats("w", {2, 3}, &error), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(file->floats("w", {3, 2}, &error));
    EXPECT_NE(error.find("expected F32 [3, 2]"), std::string::npos) << error;
    EXPECT_FALSE(file->floats("ids", {1}, &error));
    EXPECT_FALSE(file->floats("missing", {1}, &error));
  }
  std::string error;
  // A folder opens as a descriptor but fails the regular-file test.
  EXPECT_FALSE(SafetensorsFile::open(dir, &error)) << "a folder is not a model file";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ostrel::embedding
