/*
 * Makes a folder holding the three model files ready for loading. prepare_model_folder either
 * accepts a user folder after checking that each file exists, or works in a cache folder. In the
 * cache folder it checks each pinned file found there by size and SHA-256, deletes one that fails,
 * and calls fetch for each file that is missing or was deleted. fetch has the HTTP client write
 * the body to a hidden partial file, runs the same check, fsyncs the file and renames it into
 * place, deleting the partial file on any failure. sha256_of_file streams a file through OpenSSL;
 * it serves the check and is also exported.
 */
#include "router/embedding/model_files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "core/log.h"
#include "core/paths.h"

namespace ostrel::embedding {

namespace {

// A model file is large but bounded; the whole download of one file must end within this time.
constexpr auto kDownloadTimeout = std::chrono::minutes(15);

// Compares the size first, so a file of the wrong length is refused without hashing it, and only a
// file of the right size is read in full. Returns nullopt when the file matches, and otherwise a
// message naming the file.
std::optional<std::string> check_file(const std::filesystem::path& path, const PinnedFile& pin) {
  std::error_code ec;
  std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return "cannot read " + path.string();
  if (size != pin.size) {
    return path.filename().string() + " has " + std::to_string(size) + " bytes, expected " +
           std::to_string(pin.size);
  }
  std::optional<std::string> digest = sha256_of_file(path);
  if (!digest) return "cannot read " + path.string();
  if (*digest != pin.sha256)
    return path.filename().string() + " does not have the expected SHA-256";
  return std::nullopt;
}

// Opens the finished file again only to fsync it, so its bytes reach the disk before the rename in
// fetch makes the file visible under its final name. A failed open or a failed fsync counts as
// failure.
bool flush_to_disk(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Downloads one pinned file beside its final place, checks it and renames it into place.
std::optional<std::string> fetch(const ModelSource& source, const PinnedFile& pin,
                                 const std::filesystem::path& folder, const HttpClient& client) {
  const std::filesystem::path final_path = folder / pin.name;
  // The leading dot keeps a partial download hidden and apart from the final name. The partial
  // file sits in the same folder, so the later rename stays on one file system.
  const std::filesystem::path partial = folder / ("." + pin.name + ".download");
  HttpRequest request;
  request.target = source.base_url + "/" + pin.name;
  request.follow_redirects = true;
  request.timeout = kDownloadTimeout;
  request.max_body = pin.size;
  request.body_file = partial;
  HttpResponse reply = client.send(request);
  std::optional<std::string> problem;
  // The checks run in order and stop at the first problem: HTTP status, transport failure, size
  // and digest of the partial file, fsync, then rename. Status 0 passes this first test and is
  // left to the failure field; any status other than 200 is reported with its number, as in "HTTP
  // 404".
  if (reply.status != 0 && reply.status != 200) {
    problem = "download of " + pin.name + " failed: HTTP " + std::to_string(reply.status);
  } else if (reply.failure != HttpFailure::none) {
    problem = "download of " + pin.name + " failed: " + reply.error;
  } else if ((problem = check_file(partial, pin))) {
    *problem = "downloaded " + *problem;
  } else if (!flush_to_disk(partial)) {
    problem = "could not write " + partial.string();
  } else {
    std::error_code ec;
    // rename replaces any file already at final_path in one step, so a reader sees either the old
    // file or the whole checked one.
    std::filesystem::rename(partial, final_path, ec);
    if (ec) problem = "could not place " + final_path.string() + ": " + ec.message();
  }
  std::error_code ignored;
  // Any failure deletes the partial file, so no unchecked bytes stay in the folder; the test's
  // leftovers() expects this.
  if (problem) std::filesystem::remove(partial, ignored);
  return problem;
}

}  // namespace

ModelSource published_model_source() {
  // The repository's files at one revision, with the size and SHA-256 of each. Until the digests
  // below are filled in from the published files, the model is not downloaded at all: a model
  // folder (embedding_routing.model_dir) is then the only way to use the matcher.
  return ModelSource{"sentence-transformers/all-MiniLM-L6-v2",
                     "https://huggingface.co/sentence-transformers/all-MiniLM-L6-v2/resolve/main",
                     {
                         {"config.json", 0, ""},
                         {"vocab.txt", 0, ""},
                         {"model.safetensors", 0, ""},
                     }};
}

std::filesystem::path default_model_cache(const ModelSource& source) {
  // rfind gives npos when the id has no '/', and npos + 1 wraps to 0, so the whole id is used.
  // "test/tiny" gives "tiny".
  std::string name = source.id.substr(source.id.rfind('/') + 1);
  return home_dir() / ".cache" / "ostrel" / "models" / name;
}

std::optional<std::string> sha256_of_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  // The file is read in 64 KiB chunks, so memory use does not grow with the size of the model.
  std::vector<char> buffer(1 << 16);
  // The last read usually comes up short and sets eofbit and failbit, which ends the loop. Its
  // gcount bytes are still hashed before the loop ends.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0)
      EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  // bad() tells a read error apart from the normal end of the file.
  if (in.bad()) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
  std::string hex;
  char byte[3];
  // Each digest byte becomes two lower-case hex digits, so the 32 bytes of SHA-256 give the 64
  // characters that PinnedFile::pinned() expects.
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

ModelFolder prepare_model_folder(const std::filesystem::path& user_folder,
                                 const std::filesystem::path& cache_folder,
                                 const ModelSource& source, const HttpClient& client) {
  std::error_code ec;
  // A user folder is only checked for three regular files by name. Sizes and digests are not
  // checked, and nothing is downloaded into it.
  if (!user_folder.empty()) {
    for (const char* name : kModelFileNames) {
      if (!std::filesystem::is_regular_file(user_folder / name, ec)) {
        return {{}, "the model folder " + user_folder.string() + " has no " + name};
      }
    }
    return {user_folder, ""};
  }
  // Every file must be pinned before anything is created or fetched, so an unpinned source leaves
  // no cache folder behind.
  for (const PinnedFile& pin : source.files) {
    if (!pin.pinned()) {
      return {{},
              "no pinned size and SHA-256 for " + pin.name +
                  " in this build, so the model is not downloaded; set "
                  "embedding_routing.model_dir to a folder holding the model files"};
    }
  }
  // The error from create_directories is not read; the is_directory test below decides, and it
  // also accepts a folder that already existed.
  std::filesystem::create_directories(cache_folder, ec);
  if (!std::filesystem::is_directory(cache_folder, ec)) {
    return {{}, "cannot create the model cache " + cache_folder.string()};
  }
  for (const PinnedFile& pin : source.files) {
    const std::filesystem::path path = cache_folder / pin.name;
    // A cached file is used only if it passes its check again, on every start. A file that fails
    // is deleted and downloaded afresh.
    if (std::filesystem::exists(path, ec)) {
      std::optional<std::string> problem = check_file(path, pin);
      if (!problem) continue;
      log_warning("Embedding model file " + path.string() + " is not used: " + *problem);
      std::filesystem::remove(path, ec);
    }
    log_info("Downloading " + pin.name + " of " + source.id + " into " + cache_folder.string());
    // The first failed download ends the loop with its message. Files already checked or fetched
    // stay in the cache for the next start.
    if (std::optional<std::string> problem = fetch(source, pin, cache_folder, client)) {
      return {{}, *problem};
    }
  }
  return {cache_folder, ""};
}

}  // namespace ostrel::embedding
