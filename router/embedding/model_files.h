#pragma once
// Where the embedding model's files come from: the user's own model folder, or a cache folder
// filled on first use from the model's public repository. Downloaded files are checked against
// sizes and SHA-256 digests pinned in the code and written atomically; a file that fails its
// check is never loaded.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/http_client.h"

namespace ostrel::embedding {

struct PinnedFile {
  std::string name;
  std::uint64_t size = 0;  // 0: not pinned
  std::string sha256;      // lower-case hex; empty: not pinned
  bool pinned() const { return size > 0 && sha256.size() == 64; }
};

struct ModelSource {
  std::string id;        // for log lines
  std::string base_url;  // each file is base_url + "/" + name
  std::vector<PinnedFile> files;
};

// The files a model folder must hold.
inline const char* const kModelFileNames[] = {"config.json", "vocab.txt", "model.safetensors"};

// The published sentence-embedding model, at a fixed revision of its repository.
ModelSource published_model_source();

// "~/.cache/ostrel/models/<model name>" under the home folder.
std::filesystem::path default_model_cache(const ModelSource& source);

struct ModelFolder {
  std::filesystem::path folder;  // set when the files are there and sound
  std::string error;             // why not
};

// The user's folder when `user_folder` is not empty (it must hold the three files; nothing is
// fetched into it). Otherwise the cache folder, after checking the files there and fetching any
// that are missing or fail their check.
ModelFolder prepare_model_folder(const std::filesystem::path& user_folder,
                                 const std::filesystem::path& cache_folder,
                                 const ModelSource& source, const HttpClient& client);

// Lower-case hex SHA-256 of a file's bytes, or none when it cannot be read.
std::optional<std::string> sha256_of_file(const std::filesystem::path& path);

}  // namespace ostrel::embedding
