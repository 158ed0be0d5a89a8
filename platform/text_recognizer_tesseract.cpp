// tesseract with its English data. One engine per call: an engine serves one thread at a time,
// and recognition is rare (a fetch of the photos connector) next to its start-up cost.
#include "platform/text_recognizer_tesseract.h"

#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/capi.h>

#include <mutex>

namespace ostrel {

namespace {

// tesseract and leptonica are loaded when a picture is first read, not with the program: they
// bring some thirty libraries (curl, TLS, Kerberos, LDAP, image codecs, OpenMP) that only the
// photos connector, off by default, ever needs. The C API is used because its functions can be
// looked up by name; the headers give their types.
struct TesseractApi {
  // Each field has the exact type of the C API function it stands for, taken from the header
  // through decltype, so a call through it is checked like a direct call; all stay null until
  // load_tesseract binds them.
  decltype(&TessBaseAPICreate) create = nullptr;
  decltype(&TessBaseAPIInit2) init = nullptr;
  decltype(&TessBaseAPISetPageSegMode) set_page_seg_mode = nullptr;
  decltype(&TessBaseAPISetImage2) set_image = nullptr;
  decltype(&TessBaseAPIRecognize) recognize = nullptr;
  decltype(&TessBaseAPIGetIterator) get_iterator = nullptr;
  decltype(&TessResultIteratorGetUTF8Text) iterator_text = nullptr;
  decltype(&TessResultIteratorConfidence) iterator_confidence = nullptr;
  decltype(&TessResultIteratorNext) iterator_next = nullptr;
  decltype(&TessResultIteratorDelete) iterator_delete = nullptr;
  decltype(&TessDeleteText) delete_text = nullptr;
  decltype(&TessBaseAPIClear) clear = nullptr;
  decltype(&TessBaseAPIEnd) end = nullptr;
  decltype(&TessBaseAPIDelete) destroy = nullptr;
  decltype(&pixRead) pix_read = nullptr;
  decltype(&pixDestroy) pix_destroy = nullptr;
  // Callers test this string rather than the pointers: load_tesseract sets it on any failed open
  // or lookup, so when it is empty every field above is bound.
  std::string error;  // why it could not be loaded; empty when loaded
};

// make_text_recognizer passes these names; tests pass others through make_tesseract_recognizer.
constexpr const char* kTesseractLibrary = "libtesseract.so.5";
constexpr const char* kLeptonicaLibrary = "liblept.so.5";

// Pairs a handle with the name it was opened under, so a failed lookup can say which library
// lacked the symbol. `name` is a reference, so a Library must not outlive the string it was built
// from; in load_tesseract those are the caller's arguments.
struct Library {
  void* handle;
  const std::string& name;
};

// Looks a symbol up and casts it to the pointer type of `out`. Returning success lets
// load_tesseract chain the lookups with &&, so the first missing symbol stops the chain and is the
// one reported; for libc.so.6 that gives "libc.so.6 lacks TessBaseAPICreate".
template <typename F>
bool bind_symbol(const Library& library, const char* symbol, F& out, std::string& missing) {
  out = reinterpret_cast<F>(::dlsym(library.handle, symbol));
  if (!out) missing = library.name + " lacks " + symbol;
  return out != nullptr;
}

void* open_library(const std::string& name, std::string& error) {
  // RTLD_NOW resolves every undefined symbol at open time, so a broken dependency fails here and
  // not in the middle of recognition. RTLD_LOCAL keeps the library's symbols out of the global
  // namespace, so only dlsym on this handle reaches them.
  void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // dlerror can return null; the library's name is then reported instead.
    const char* why = ::dlerror();
    error = "tesseract could not be loaded: " + (why ? std::string(why) : name);
  }
  return library;
}

TesseractApi load_tesseract(const std::string& tesseract_library,
                            const std::string& leptonica_library) {
  TesseractApi api;
  void* tesseract_handle = open_library(tesseract_library, api.error);
  // Tesseract is opened first, so when both libraries are missing the error names tesseract's.
  if (!tesseract_handle) return api;
  void* leptonica_handle = open_library(leptonica_library, api.error);
  if (!leptonica_handle) return api;
  const Library tesseract{tesseract_handle, tesseract_library};
  const Library leptonica{leptonica_handle, leptonica_library};
  std::string missing;
  const bool all =
      bind_symbol(tesseract, "TessBaseAPICreate", api.create, missing) &&
      bind_symbol(tesseract, "TessBaseAPIInit2", api.init, missing) &&
      bind_symbol(tesseract, "TessBaseAPISetPageSegMode", api.set_page_seg_mode, missing) &&
      bind_symbol(tesseract, "TessBaseAPISetImage2", api.set_image, missing) &&
      bind_symbol(tesseract, "TessBaseAPIRecognize", api.recognize, missing) &&
      bind_symbol(tesseract, "TessBaseAPIGetIterator", api.get_iterator, missing) &&
      bind_symbol(tesseract, "TessResultIteratorGetUTF8Text", api.iterator_text, missing) &&
      bind_symbol(tesseract, "TessResultIteratorConfidence", api.iterator_confidence, missing) &&
      bind_symbol(tesseract, "TessResultIteratorNext", api.iterator_next, missing) &&
      bind_symbol(tesseract, "TessResultIteratorDelete", api.iterator_delete, missing) &&
      bind_symbol(tesseract, "TessDeleteText", api.delete_text, missing) &&
      bind_symbol(tesseract, "TessBaseAPIClear", api.clear, missing) &&
      bind_symbol(tesseract, "TessBaseAPIEnd", api.end, missing) &&
      bind_symbol(tesseract, "TessBaseAPIDelete", api.destroy, missing) &&
      bind_symbol(leptonica, "pixRead", api.pix_read, missing) &&
      bind_symbol(leptonica, "pixDestroy", api.pix_destroy, missing);
  // Only the first missing symbol is reported, because the && chain stops there.
  if (!all) api.error = "tesseract could not be loaded: " + missing;
  return api;  // kept loaded for the life of the program
}

// End releases what Init set up, and Delete frees the handle itself. Both run even when Init
// failed, because start_engine returns through this deleter. The deleter points at the
// recognizer's TesseractApi, so an Engine must not outlive its recognizer.
struct EngineDeleter {
  const TesseractApi* api;
  void operator()(TessBaseAPI* engine) const {
    api->end(engine);
    api->destroy(engine);
  }
};
using Engine = std::unique_ptr<TessBaseAPI, EngineDeleter>;

// Creates an engine and initialises it for English with the LSTM engine only; the null data path
// leaves tesseract to find its language data in its default place. If Init fails, the function
// sets `why` and returns null, and the deleter ends and deletes the engine.
Engine start_engine(const TesseractApi& api, std::string& why) {
  Engine engine(api.create(), EngineDeleter{&api});
  if (api.init(engine.get(), nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
    why = "tesseract could not load its English data";
    return nullptr;
  }
  return engine;
}

class TesseractRecognizer : public TextRecognizer {
 public:
  TesseractRecognizer(std::string tesseract_library, std::string leptonica_library)
      : tesseract_library_(std::move(tesseract_library)),
        leptonica_library_(std::move(leptonica_library)) {}

  // After the libraries load, this starts and discards a whole engine, so a missing English data
  // file also makes it false, at the cost of one engine start-up per call.
  bool available(std::string& why) override {
    const TesseractApi& api = library();
    if (!api.error.empty()) {
      why = api.error;
      return false;
    }
    return start_engine(api, why) != nullptr;
  }

  // Each call loads the libraries (first time only), starts its own engine, reads the image with
  // leptonica, recognises it and walks the result line by line. Every failure returns an empty
  // vector with `error` set.
  std::vector<RecognizedLine> recognize(const std::filesystem::path& image,
                                        std::string& error) override {
    std::vector<RecognizedLine> lines;
    const TesseractApi& api = library();
    if (!api.error.empty()) {
      error = api.error;
      return lines;
    }
    Engine engine = start_engine(api, error);
    if (!engine) return lines;
    // pixDestroy takes a Pix** and nulls what it points to, so the lambda passes the address of
    // its own copy of the pointer.
    auto pix_destroy = [&api](Pix* pix) { api.pix_destroy(&pix); };
    // pixRead gives null both for a missing file and for a format it cannot decode; both are
    // reported as "not a readable image".
    std::unique_ptr<Pix, decltype(pix_destroy)> pix(api.pix_read(image.c_str()), pix_destroy);
    if (!pix) {
      error = "not a readable image";
      return lines;
    }
    // PSM_AUTO lets tesseract find blocks and lines itself, without orientation detection.
    api.set_page_seg_mode(engine.get(), tesseract::PSM_AUTO);
    api.set_image(engine.get(), pix.get());
    // The null monitor means no progress reporting and no time limit.
    if (api.recognize(engine.get(), nullptr) != 0) {
      error = "recognition failed";
      return lines;
    }
    auto iterator_delete = [&api](TessResultIterator* it) { api.iterator_delete(it); };
    std::unique_ptr<TessResultIterator, decltype(iterator_delete)> it(
        api.get_iterator(engine.get()), iterator_delete);
    // A null iterator means no results; `lines` stays empty and `error` untouched.
    if (it) {
      auto delete_text = [&api](char* text) { api.delete_text(text); };
      // do/while because a fresh iterator already stands on the first line.
      do {
        std::unique_ptr<char, decltype(delete_text)> text(
            api.iterator_text(it.get(), tesseract::RIL_TEXTLINE), delete_text);
        // continue in a do/while jumps to the condition, so the iterator still advances past a
        // line with no text.
        if (!text) continue;
        std::string line(text.get());
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        // Tesseract reports confidence from 0 to 100; 87.5 becomes 0.875.
        lines.push_back({line, api.iterator_confidence(it.get(), tesseract::RIL_TEXTLINE) / 100.0});
      } while (api.iterator_next(it.get(), tesseract::RIL_TEXTLINE));
    }
    it.reset();  // it reads the results that Clear frees
    // Clear frees the results and the image's recognition data; the engine itself is ended and
    // deleted by its deleter as `engine` goes out of scope.
    api.clear(engine.get());
    return lines;
  }

 private:
  // call_once makes the first caller, from any thread, do the loading while concurrent callers
  // wait. A failed load is not retried: its error is returned for the rest of the recognizer's
  // life.
  const TesseractApi& library() {
    std::call_once(loaded_,
                   [this] { api_ = load_tesseract(tesseract_library_, leptonica_library_); });
    return api_;
  }

  const std::string tesseract_library_;
  const std::string leptonica_library_;
  std::once_flag loaded_;
  // Written once under loaded_ and only read afterwards, which is what lets recognize run on
  // several threads at once with an engine each.
  TesseractApi api_;
};

}  // namespace

// Nothing is loaded here; the libraries are opened on the first available() or recognize().
std::unique_ptr<TextRecognizer> make_tesseract_recognizer(std::string tesseract_library,
                                                          std::string leptonica_library) {
  return std::make_unique<TesseractRecognizer>(std::move(tesseract_library),
                                               std::move(leptonica_library));
}

std::unique_ptr<TextRecognizer> make_text_recognizer() {
  return make_tesseract_recognizer(kTesseractLibrary, kLeptonicaLibrary);
}

}  // namespace ostrel
