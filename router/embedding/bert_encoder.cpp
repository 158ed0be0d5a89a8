/*
 * Loads a BERT encoder from its config.json and safetensors weights and runs it on the CPU with
 * Eigen. load first reads and checks the configuration, so the expected tensor sizes are known. It
 * then pulls every tensor through TensorLoader, which stops at the first failure. Linear weights
 * are kept transposed, and each layer's query, key and value weights are joined into one matrix.
 * encode packs all sequences into one matrix of rows, applies the embedding layer norm and
 * run_layer for each layer, then mean-pools each sequence's rows into a unit vector.
 */
#include "router/embedding/bert_encoder.h"

#define EIGEN_DONT_PARALLELIZE
#include <Eigen/Dense>
#include <unsupported/Eigen/SpecialFunctions>

#include <cmath>
#include <cstring>

#include "core/json.h"
#include "router/embedding/safetensors.h"

namespace ostrel::embedding {

namespace {

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
// A linear layer's weight as stored ([out, in], rows of inputs) read column-major is its
// transpose: inputs down, outputs across, ready for `states * weight`.
using Weight = Eigen::MatrixXf;
using Vector = Eigen::RowVectorXf;

// In qkv, columns [0,h) are the query, [h,2h) the key and [2h,3h) the value; inside each part,
// head j takes columns j*d to (j+1)*d-1, with d the head size. up is h by intermediate and down is
// intermediate by h.
struct Layer {
  Weight qkv;  // query, key and value side by side; the query part pre-scaled by 1/sqrt(head size)
  Vector qkv_bias;
  Weight attention_out;
  Vector attention_out_bias;
  Vector norm1_gain, norm1_bias;
  Weight up;
  Vector up_bias;
  Weight down;
  Vector down_bias;
  Vector norm2_gain, norm2_bias;
};

// A missing key, or a value that is not a JSON integer, yields the fallback.
int int_field(const ojson& o, const char* key, int fallback) {
  return o.contains(key) && o[key].is_number_integer() ? o[key].get<int>() : fallback;
}

// Loads tensors by name (with or without a "bert." prefix), remembering the first failure.
class TensorLoader {
 public:
  // The "bert." prefix is chosen only when the plain word-embedding tensor is absent and the
  // prefixed one is present; otherwise names are used as given, and a missing tensor is reported
  // under its plain name.
  TensorLoader(const SafetensorsFile& file) : file_(file) {
    prefix_ = file.find("embeddings.word_embeddings.weight") == nullptr &&
                      file.find("bert.embeddings.word_embeddings.weight") != nullptr
                  ? "bert."
                  : "";
  }
  // Once error_ is set, every later call returns empty without reading, so load can run all its
  // lookups and check the error once at the end.
  std::vector<float> get(const std::string& name, std::vector<std::int64_t> shape) {
    if (!error_.empty()) return {};
    auto values = file_.floats(prefix_ + name, shape, &error_);
    // Older checkpoints name the layer-norm parameters gamma and beta.
    if (!values && name.find("LayerNorm.") != std::string::npos) {
      std::string old = name;
      // For example, "embeddings.LayerNorm.weight" is retried as "embeddings.LayerNorm.gamma" and
      // ".bias" as ".beta". The retry's own error is discarded, so a miss keeps the error for the
      // new name; a hit clears it.
      old.replace(old.rfind('.') + 1, std::string::npos,
                  name.substr(name.rfind('.') + 1) == "weight" ? "gamma" : "beta");
      std::string ignored;
      values = file_.floats(prefix_ + old, shape, &ignored);
      if (values) error_.clear();
    }
    return values ? std::move(*values) : std::vector<float>();
  }
  Vector vector(const std::string& name, std::int64_t n) {
    std::vector<float> v = get(name, {n});
    // Map views v without copying; building the Vector copies it, so the result outlives v. On
    // failure it is a zero-size Vector.
    return v.empty() ? Vector() : Eigen::Map<Vector>(v.data(), n);
  }
  const std::string& error() const { return error_; }

 private:
  const SafetensorsFile& file_;
  std::string prefix_;
  std::string error_;
};

// Normalises each row to mean 0 and variance 1, then applies gain and bias.
void layer_norm(RowMatrix& rows, Eigen::Index count, const Vector& gain, const Vector& bias,
                float eps) {
  // Only the first `count` rows are normalised, because the working matrices may keep more rows
  // from an earlier, larger batch. The variance divides by the row length, not the length minus
  // one; eps keeps the division finite for a constant row.
  for (Eigen::Index i = 0; i < count; ++i) {
    auto row = rows.row(i).array();
    float mean = row.mean();
    row -= mean;
    float variance = row.square().mean();
    row = row * (1.0f / std::sqrt(variance + eps)) * gain.array() + bias.array();
  }
}

}  // namespace

// Missing integer sizes become 0 and fail the shape check, while type_vocab defaults to 2, eps to
// 1e-12 and the activation to "gelu". hidden must divide evenly by heads: 384 with 12 heads gives
// a head size of 32. The upper bounds cap the sizes the loader will allocate for.
bool read_bert_config(const std::filesystem::path& path, BertConfig& c, std::string* error) {
  JsonFileRead read = read_json_file(path);
  if (!read.value || !read.value->is_object()) {
    if (error)
      *error = "cannot read " + path.string() + (read.error.empty() ? "" : ": " + read.error);
    return false;
  }
  const ojson& o = *read.value;
  c.vocab_size = int_field(o, "vocab_size", 0);
  c.hidden = int_field(o, "hidden_size", 0);
  c.layers = int_field(o, "num_hidden_layers", 0);
  c.heads = int_field(o, "num_attention_heads", 0);
  c.intermediate = int_field(o, "intermediate_size", 0);
  c.max_positions = int_field(o, "max_position_embeddings", 0);
  c.type_vocab = int_field(o, "type_vocab_size", 2);
  c.layer_norm_eps = json_number(o, "layer_norm_eps", 1e-12);
  std::string act = json_string(o, "hidden_act", "gelu");
  const bool sane = c.vocab_size > 0 && c.hidden > 0 && c.layers > 0 && c.heads > 0 &&
                    c.hidden % c.heads == 0 && c.intermediate > 0 && c.max_positions > 1 &&
                    c.type_vocab > 0 && c.hidden <= 8192 && c.layers <= 128 &&
                    c.intermediate <= 65536 && c.max_positions <= 65536;
  if (!sane) {
    if (error) *error = "not the shape of a BERT model: " + path.string();
    return false;
  }
  // Only the exact string "gelu" passes, so variants such as "gelu_new" are refused as well.
  if (act != "gelu") {
    if (error) *error = "unsupported activation " + act + " in " + path.string();
    return false;
  }
  return true;
}

// word is vocab_size by hidden and position is max_positions by hidden, both row-major so a
// token's embedding is one row.
struct BertEncoder::Impl {
  BertConfig config;
  RowMatrix word, position;
  Vector token_type;  // type 0: every sentence is a single segment
  Vector embed_gain, embed_bias;
  std::vector<Layer> layers;

  // Working memory, grown to the largest batch seen.
  RowMatrix states, qkv, context, scratch, hidden, scores;
  // A member so its storage is reused from call to call.
  Vector pooled;

  void run_layer(const Layer& layer, const std::vector<Eigen::Index>& offsets, Eigen::Index rows);
};

BertEncoder::BertEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BertEncoder::~BertEncoder() = default;

const BertConfig& BertEncoder::config() const {
  return impl_->config;
}

// The configuration is read before the weights so that every tensor's expected shape is known when
// it is requested. All tensors are copied out of the file, which closes when load returns.
std::unique_ptr<BertEncoder> BertEncoder::load(const std::filesystem::path& config_json,
                                               const std::filesystem::path& weights,
                                               std::string* error) {
  auto impl = std::make_unique<Impl>();
  if (!read_bert_config(config_json, impl->config, error)) return nullptr;
  std::unique_ptr<SafetensorsFile> file = SafetensorsFile::open(weights, error);
  if (!file) return nullptr;

  const BertConfig& c = impl->config;
  const std::int64_t h = c.hidden, n = c.intermediate;
  TensorLoader t(*file);
  auto matrix = [&](const std::string& name, std::int64_t rows, std::int64_t cols) {
    std::vector<float> v = t.get(name, {rows, cols});
    return v.empty() ? RowMatrix() : RowMatrix(Eigen::Map<RowMatrix>(v.data(), rows, cols));
  };
  // [out, in] row-major is [in, out] column-major: the transpose, copied as it lies.
  auto weight = [&](const std::string& name, std::int64_t out, std::int64_t in) {
    std::vector<float> v = t.get(name, {out, in});
    // A [2,3] tensor stored as a b c d e f reads column-major as the 3 by 2 matrix with columns
    // (a,b,c) and (d,e,f), which is its transpose.
    return v.empty() ? Weight() : Weight(Eigen::Map<Weight>(v.data(), in, out));
  };

  impl->word = matrix("embeddings.word_embeddings.weight", c.vocab_size, h);
  impl->position = matrix("embeddings.position_embeddings.weight", c.max_positions, h);
  RowMatrix types = matrix("embeddings.token_type_embeddings.weight", c.type_vocab, h);
  // Only type 0's row is kept; if the table failed to load the loader's error is set and load
  // fails below.
  if (types.rows() > 0) impl->token_type = types.row(0);
  impl->embed_gain = t.vector("embeddings.LayerNorm.weight", h);
  impl->embed_bias = t.vector("embeddings.LayerNorm.bias", h);

  // With hidden 384 and 12 heads the scale is 1/sqrt(32), about 0.177. Scaling the query weight
  // and bias scales every query, and so every q·k score, by the same factor, so run_layer needs no
  // separate scaling step.
  const float query_scale = 1.0f / std::sqrt(static_cast<float>(h / c.heads));
  // The loop stops at the first error. A configuration promising 3 layers over 2 layers of weights
  // fails on "encoder.layer.2.".
  for (int i = 0; i < c.layers && t.error().empty(); ++i) {
    const std::string p = "encoder.layer." + std::to_string(i) + ".";
    Layer layer;
    Weight q = weight(p + "attention.self.query.weight", h, h);
    Weight k = weight(p + "attention.self.key.weight", h, h);
    Weight v = weight(p + "attention.self.value.weight", h, h);
    Vector qb = t.vector(p + "attention.self.query.bias", h);
    Vector kb = t.vector(p + "attention.self.key.bias", h);
    Vector vb = t.vector(p + "attention.self.value.bias", h);
    // Stopping here avoids building qkv from empty matrices, which the comma initialiser needs at
    // their declared sizes.
    if (!t.error().empty()) break;
    layer.qkv.resize(h, 3 * h);
    // The comma initialiser fills the h by 3h matrix from left to right: scaled query, key, value.
    layer.qkv << q * query_scale, k, v;
    layer.qkv_bias.resize(3 * h);
    layer.qkv_bias << qb * query_scale, kb, vb;
    layer.attention_out = weight(p + "attention.output.dense.weight", h, h);
    layer.attention_out_bias = t.vector(p + "attention.output.dense.bias", h);
    layer.norm1_gain = t.vector(p + "attention.output.LayerNorm.weight", h);
    layer.norm1_bias = t.vector(p + "attention.output.LayerNorm.bias", h);
    layer.up = weight(p + "intermediate.dense.weight", n, h);
    layer.up_bias = t.vector(p + "intermediate.dense.bias", n);
    layer.down = weight(p + "output.dense.weight", h, n);
    layer.down_bias = t.vector(p + "output.dense.bias", h);
    layer.norm2_gain = t.vector(p + "output.LayerNorm.weight", h);
    layer.norm2_bias = t.vector(p + "output.LayerNorm.bias", h);
    // A failure among the later tensors leaves the loader's error set; that is checked after the
    // loop, and load then returns null.
    impl->layers.push_back(std::move(layer));
  }
  if (!t.error().empty()) {
    if (error) *error = t.error() + " in " + weights.string();
    return nullptr;
  }
  // new rather than make_unique, because the constructor is private.
  return std::unique_ptr<BertEncoder>(new BertEncoder(std::move(impl)));
}

// One post-norm layer over the first `rows` rows of states, written back in place: attention,
// projection, residual and norm into scratch, then feed-forward, residual and norm back into
// states.
void BertEncoder::Impl::run_layer(const Layer& layer, const std::vector<Eigen::Index>& offsets,
                                  Eigen::Index rows) {
  const Eigen::Index h = config.hidden, d = h / config.heads;
  const float eps = static_cast<float>(config.layer_norm_eps);
  auto x = states.topRows(rows);
  auto qkv_rows = qkv.topRows(rows);
  // noalias writes the product straight into qkv without a temporary, which holds because qkv and
  // states are separate matrices.
  qkv_rows.noalias() = x * layer.qkv;
  qkv_rows.rowwise() += layer.qkv_bias;

  // Attention inside each sequence, head by head.
  for (std::size_t s = 0; s + 1 < offsets.size(); ++s) {
    // offsets has one entry more than there are sequences, so sequence s spans rows offsets[s] to
    // offsets[s+1]-1.
    const Eigen::Index begin = offsets[s], n = offsets[s + 1] - offsets[s];
    for (int head = 0; head < config.heads; ++head) {
      // With h 384 and d 32, head 2 reads query columns 64 to 95, key columns 448 to 479 and value
      // columns 832 to 863.
      auto q = qkv.block(begin, head * d, n, d);
      auto k = qkv.block(begin, h + head * d, n, d);
      auto v = qkv.block(begin, 2 * h + head * d, n, d);
      // The scores matrix is reused per head and sequence; only its n by n corner is used.
      auto weights = scores.topLeftCorner(n, n);
      weights.noalias() = q * k.transpose();
      for (Eigen::Index i = 0; i < n; ++i) {
        auto row = weights.row(i).array();
        // Subtracting the row's maximum makes the largest term exp(0)=1, so exp cannot overflow,
        // and the softmax is unchanged.
        row = (row - row.maxCoeff()).exp();
        row *= 1.0f / row.sum();
      }
      // heads times d equals h, so the per-head blocks together cover every column of the context
      // rows.
      context.block(begin, head * d, n, d).noalias() = weights * v;
    }
  }

  auto out = scratch.topRows(rows);
  out.noalias() = context.topRows(rows) * layer.attention_out;
  out.rowwise() += layer.attention_out_bias;
  // Residual connection: the layer's input is added back before the norm.
  out += x;
  // out is a view into scratch, so normalising scratch's first rows normalises out.
  layer_norm(scratch, rows, layer.norm1_gain, layer.norm1_bias, eps);

  auto mid = hidden.topRows(rows);
  mid.noalias() = out * layer.up;
  mid.rowwise() += layer.up_bias;
  auto a = mid.array();
  // Exact GELU, x·Φ(x), with Φ written through erf; the constant is 1/sqrt(2).
  a = 0.5f * a * (1.0f + (a * 0.70710678118654752f).erf());

  // x is a view into states; overwriting the layer's input is allowed now because out already
  // holds what the residual needs.
  x.noalias() = mid * layer.down;
  x.rowwise() += layer.down_bias;
  x += out;
  layer_norm(states, rows, layer.norm2_gain, layer.norm2_bias, eps);
}

// Sequences of lengths 3 and 5 give offsets {0,3,8}, 8 rows in all, and a longest sequence of 5.
std::vector<float> BertEncoder::encode(const std::vector<std::vector<std::int32_t>>& sequences) {
  Impl& m = *impl_;
  const Eigen::Index h = m.config.hidden;
  std::vector<Eigen::Index> offsets{0};
  Eigen::Index longest = 0;
  for (const auto& ids : sequences) {
    const auto n = static_cast<Eigen::Index>(ids.size());
    offsets.push_back(offsets.back() + n);
    longest = std::max(longest, n);
  }
  const Eigen::Index rows = offsets.back();
  // Zero-filled, so an empty sequence yields a zero vector and an empty batch an empty result.
  std::vector<float> vectors(sequences.size() * static_cast<std::size_t>(h), 0.0f);
  if (rows == 0) return vectors;

  // Never shrinks. A resize discards the contents, which is fine because every row used is written
  // before it is read.
  auto grow = [](RowMatrix& m, Eigen::Index r, Eigen::Index c) {
    if (m.rows() < r || m.cols() != c) m.resize(std::max(r, m.rows()), c);
  };
  grow(m.states, rows, h);
  grow(m.qkv, rows, 3 * h);
  grow(m.context, rows, h);
  grow(m.scratch, rows, h);
  grow(m.hidden, rows, m.config.intermediate);
  // Rows of attention weights start on 64-byte boundaries, so sums over them add up in the same
  // order whatever batch came before.
  const Eigen::Index stride = (std::max(longest, m.scores.cols()) + 15) / 16 * 16;
  grow(m.scores, longest, stride);

  for (std::size_t s = 0; s < sequences.size(); ++s) {
    const auto& ids = sequences[s];
    for (std::size_t p = 0; p < ids.size(); ++p) {
      const Eigen::Index row = offsets[s] + static_cast<Eigen::Index>(p);
      // ids are used as row indices unchecked; the header's preconditions keep them within the
      // tables.
      m.states.row(row) =
          m.word.row(ids[p]) + m.position.row(static_cast<Eigen::Index>(p)) + m.token_type;
    }
  }
  layer_norm(m.states, rows, m.embed_gain, m.embed_bias,
             static_cast<float>(m.config.layer_norm_eps));
  for (const Layer& layer : m.layers) m.run_layer(layer, offsets, rows);

  for (std::size_t s = 0; s < sequences.size(); ++s) {
    const Eigen::Index begin = offsets[s], n = offsets[s + 1] - offsets[s];
    // An empty sequence keeps its zero vector.
    if (n == 0) continue;
    // Reduced in aligned memory: the order of a vectorised sum follows the alignment.
    m.pooled = m.states.middleRows(begin, n).colwise().mean();
    // The norm is floored at 1e-12, so an all-zero mean divides by that floor instead of by zero.
    m.pooled /= std::max(m.pooled.norm(), 1e-12f);
    std::copy(m.pooled.data(), m.pooled.data() + h,
              vectors.begin() + s * static_cast<std::size_t>(h));
  }
  return vectors;
}

}  // namespace ostrel::embedding
