/*
 * Builds a whole whisper.cpp model as one byte string, and writes such models and short tone
 * recordings to disk. generated_model_bytes picks a set of dimensions and feeds a Writer the
 * header, mel filters, vocabulary and then the tensors, encoder first. The Writer can just append,
 * so the order of the calls is the layout of the file. A length or shape that disagrees with the
 * values after it would shift all that follows.
 */
#include "support/generated_model.h"

#include <ggml.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

namespace dravik::testing {
namespace {

// The fields stand in the order the header has them; generated_model_bytes lists them again in
// that order when it writes them.
struct Dimensions {
  std::int32_t n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx,
      n_text_state, n_text_head, n_text_layer, n_mels, ftype;
};

// The text state must be at least 7 wide, because the decoder gives each of the seven chain tokens
// a dimension of its own; 32 leaves room. The state also divides evenly by the heads: 32/1, 384/6
// and 512/8.
constexpr Dimensions kChained{51865, 1500, 32, 1, 1, 448, 32, 1, 1, 80, 1};
constexpr Dimensions kTiny{51865, 1500, 384, 6, 4, 448, 384, 6, 4, 80, 1};
constexpr Dimensions kBase{51865, 1500, 512, 8, 6, 448, 512, 8, 6, 80, 1};

// The reference is to a constant of static lifetime, so callers may keep it. The last return
// serves a value outside the enum.
const Dimensions& dimensions_of(GeneratedModel kind) {
  switch (kind) {
    case GeneratedModel::Chained:
      return kChained;
    case GeneratedModel::TinySize:
      return kTiny;
    case GeneratedModel::BaseSize:
      return kBase;
  }
  return kChained;
}

// Token ids of a multilingual vocabulary.
constexpr int kEot = 50257;
constexpr int kSot = 50258;
constexpr int kEnglish = 50259;
constexpr int kTranscribe = 50359;
// Words are written for ids 0 to 50256. The special tokens from kEot on therefore have no word in
// the file, though n_vocab counts them and the embedding has rows for them.
constexpr int kWordsInFile = 50257;
// Ordinary ids below kWordsInFile, so that their words reach the vocabulary and can appear in the
// transcript.
constexpr int kDravik = 1000, kHears = 1001, kYou = 1002;

// Numbers are appended in the machine's own byte order. The fixed seed makes the random weights
// repeat from run to run, but they come from one stream: adding or moving a random tensor changes
// the values of those after it.
class Writer {
 public:
  Writer() : random_(7) {}

  // Whether weight() draws small random values instead of zeros.
  bool random_weights = false;

  void i32(std::int32_t v) { bytes_.append(reinterpret_cast<const char*>(&v), 4); }
  void f32(float v) { bytes_.append(reinterpret_cast<const char*>(&v), 4); }
  void raw(const std::string& s) { bytes_ += s; }

  // A tensor whose values come from `value(index)`; F16 unless `f32`.
  template <class Value>
  void tensor(const std::string& name, std::vector<std::int32_t> ne, bool f32, Value value) {
    // A tensor's header is its number of dimensions, the length of its name, its type (0 for F32,
    // 1 for F16), the dimensions and the name without a terminator. The values follow directly.
    i32(static_cast<std::int32_t>(ne.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(f32 ? 0 : 1);
    std::size_t count = 1;
    for (auto n : ne) {
      i32(n);
      count *= static_cast<std::size_t>(n);
    }
    raw(name);
    // The first dimension varies fastest. For {3, 80, 32} there are 7680 values, and index 3 is
    // the start of the second row.
    for (std::size_t i = 0; i < count; ++i) {
      const float v = value(i);
      if (f32) {
        f32_value(v);
      } else {
        const ggml_fp16_t half = ggml_fp32_to_fp16(v);
        bytes_.append(reinterpret_cast<const char*>(&half), sizeof half);
      }
    }
  }

  // Weights: zeros, or small random values, which cost the same to multiply but keep the
  // encoder's activations from being all alike.
  void weight(const std::string& name, std::vector<std::int32_t> ne) {
    if (!random_weights) {
      tensor(name, std::move(ne), false, [](std::size_t) { return 0.0f; });
    } else {
      std::uniform_real_distribution<float> d(-0.05f, 0.05f);
      tensor(name, std::move(ne), false, [&](std::size_t) { return d(random_); });
    }
  }
  void zeros(const std::string& name, std::vector<std::int32_t> ne) {
    tensor(name, std::move(ne), true, [](std::size_t) { return 0.0f; });
  }
  void ones(const std::string& name, std::int32_t n) {
    tensor(name, {n}, true, [](std::size_t) { return 1.0f; });
  }

  // Moves the buffer out, so this is the last call on a Writer.
  std::string take() { return std::move(bytes_); }

 private:
  void f32_value(float v) { f32(v); }
  std::mt19937 random_;
  std::string bytes_;
};

// Ids without a word of their own get a distinct placeholder, such as "<17>" for 17. The spaces
// before the chain's words separate them in the transcript.
std::string vocabulary_word(int id) {
  switch (id) {
    case 220:
      return " ";  // the decoder suppresses a leading blank by this token
    case 2000:
      return "Glossary";  // the words of the empty glossary prompt, so that it tokenizes
    case 2001:
      return ":";
    case kDravik:
      return " Dravik";
    case kHears:
      return " hears";
    case kYou:
      return " you";
    default:
      return "<" + std::to_string(id) + ">";
  }
}

}  // namespace

std::string generated_model_bytes(GeneratedModel kind) {
  const Dimensions& d = dimensions_of(kind);
  const bool sized = kind != GeneratedModel::Chained;
  Writer w;
  w.i32(0x67676d6c);
  for (std::int32_t v :
       {d.n_vocab, d.n_audio_ctx, d.n_audio_state, d.n_audio_head, d.n_audio_layer, d.n_text_ctx,
        d.n_text_state, d.n_text_head, d.n_text_layer, d.n_mels, d.ftype}) {
    w.i32(v);
  }
  // Mel filters: for the chained model none pass anything, so every input looks the same to
  // it; the sized ones pass a little, so that their encoder works on numbers that vary.
  w.i32(d.n_mels);
  w.i32(201);
  for (int i = 0; i < d.n_mels * 201; ++i) w.f32(sized ? 0.01f : 0.0f);
  w.i32(kWordsInFile);
  // A word is stored as its length and then its bytes, with its id given by its position, so no id
  // may be skipped.
  for (int id = 0; id < kWordsInFile; ++id) {
    const std::string word = vocabulary_word(id);
    w.i32(static_cast<std::int32_t>(word.size()));
    w.raw(word);
  }

  const std::int32_t a = d.n_audio_state;
  const std::int32_t t = d.n_text_state;
  w.random_weights = sized;
  w.zeros("encoder.positional_embedding", {a, d.n_audio_ctx});
  w.weight("encoder.conv1.weight", {3, d.n_mels, a});
  w.zeros("encoder.conv1.bias", {1, a});
  w.weight("encoder.conv2.weight", {3, a, a});
  w.zeros("encoder.conv2.bias", {1, a});
  w.ones("encoder.ln_post.weight", a);
  w.zeros("encoder.ln_post.bias", {a});
  for (int l = 0; l < d.n_audio_layer; ++l) {
    const std::string p = "encoder.blocks." + std::to_string(l) + ".";
    w.ones(p + "mlp_ln.weight", a);
    w.zeros(p + "mlp_ln.bias", {a});
    w.weight(p + "mlp.0.weight", {a, 4 * a});
    w.zeros(p + "mlp.0.bias", {4 * a});
    w.weight(p + "mlp.2.weight", {4 * a, a});
    w.zeros(p + "mlp.2.bias", {a});
    w.ones(p + "attn_ln.weight", a);
    w.zeros(p + "attn_ln.bias", {a});
    w.weight(p + "attn.query.weight", {a, a});
    w.zeros(p + "attn.query.bias", {a});
    // The key projection has no bias tensor, unlike query, value and out.
    w.weight(p + "attn.key.weight", {a, a});
    w.weight(p + "attn.value.weight", {a, a});
    w.zeros(p + "attn.value.bias", {a});
    w.weight(p + "attn.out.weight", {a, a});
    w.zeros(p + "attn.out.bias", {a});
  }

  // The chain: each source token owns one dimension of the embedding and one hidden unit of
  // the feed-forward block, which writes strongly into the next token's dimension.
  const std::vector<std::pair<int, int>> chain = {
      {kSot, kEnglish}, {kTranscribe, kDravik}, {kDravik, kHears}, {kHears, kYou}, {kYou, kEot}};
  // Dimensions are numbered in list order: kSot 0, kEnglish 1, kTranscribe 2, kDravik 3, up to
  // kEot 6. The size is read before the insertion, so numbering starts at 0.
  std::map<int, int> dimension;
  for (int token : {kSot, kEnglish, kTranscribe, kDravik, kHears, kYou, kEot}) {
    const int next = static_cast<int>(dimension.size());
    dimension[token] = next;
  }
  // With 32 dimensions, a lone 4 becomes about 5.6 after layer normalisation. The hidden unit
  // passes that on and kStep turns it into about 223 in the next token's dimension, which drowns
  // the 4 left from the source token.
  constexpr float kEmbedding = 4.0f, kStep = 40.0f, kOutputScale = 5.0f;

  // The decoder is the chain alone: its first layer steps from token to token, every other
  // weight is zero, so the other layers pass their input on unchanged.
  w.random_weights = false;
  w.zeros("decoder.positional_embedding", {t, d.n_text_ctx});
  w.tensor("decoder.token_embedding.weight", {t, d.n_vocab}, false, [&](std::size_t i) {
    // Each token has a row of t values. For t = 32, index 1608289 is row 50259 (kEnglish), column
    // 1, its own dimension, and so holds 4.
    const int token = static_cast<int>(i / static_cast<std::size_t>(t));
    const int column = static_cast<int>(i % static_cast<std::size_t>(t));
    auto it = dimension.find(token);
    return it != dimension.end() && it->second == column ? kEmbedding : 0.0f;
  });
  // The embedding also serves as the output matrix. The scale lifts the next token's score far
  // above the zero of tokens whose rows are empty.
  w.tensor("decoder.ln.weight", {t}, true, [&](std::size_t) { return kOutputScale; });
  w.zeros("decoder.ln.bias", {t});
  for (int l = 0; l < d.n_text_layer; ++l) {
    const std::string p = "decoder.blocks." + std::to_string(l) + ".";
    w.ones(p + "mlp_ln.weight", t);
    w.zeros(p + "mlp_ln.bias", {t});
    if (l == 0) {
      // mlp.0: hidden unit k reads the dimension of chain source k.
      w.tensor(p + "mlp.0.weight", {t, 4 * t}, false, [&](std::size_t i) {
        const std::size_t row = i / static_cast<std::size_t>(t),
                          column = i % static_cast<std::size_t>(t);
        // Hidden units past the five chain links stay zero. Row 1 belongs to kTranscribe, so with
        // t = 32 its single 1 is in column 2, at index 34.
        if (row >= chain.size()) return 0.0f;
        return static_cast<int>(column) == dimension[chain[row].first] ? 1.0f : 0.0f;
      });
      w.zeros(p + "mlp.0.bias", {4 * t});
      // mlp.2: output dimension of the next token reads hidden unit k.
      w.tensor(p + "mlp.2.weight", {4 * t, t}, false, [&](std::size_t i) {
        // Rows are 4 * t long here. The link from kTranscribe to kDravik is row 3, column 1: index
        // 385 when t = 32.
        const std::size_t row = i / static_cast<std::size_t>(4 * t);
        const std::size_t column = i % static_cast<std::size_t>(4 * t);
        if (column >= chain.size()) return 0.0f;
        return static_cast<int>(row) == dimension[chain[column].second] ? kStep : 0.0f;
      });
    } else {
      w.weight(p + "mlp.0.weight", {t, 4 * t});
      w.zeros(p + "mlp.0.bias", {4 * t});
      w.weight(p + "mlp.2.weight", {4 * t, t});
    }
    w.zeros(p + "mlp.2.bias", {t});
    // Zero weights make both attentions add nothing. Since cross-attention is the decoder's path
    // to the encoder's output, the audio cannot change the transcript.
    for (const std::string attn : {"attn", "cross_attn"}) {
      w.ones(p + attn + "_ln.weight", t);
      w.zeros(p + attn + "_ln.bias", {t});
      w.weight(p + attn + ".query.weight", {t, t});
      w.zeros(p + attn + ".query.bias", {t});
      w.weight(p + attn + ".key.weight", {t, t});
      w.weight(p + attn + ".value.weight", {t, t});
      w.zeros(p + attn + ".value.bias", {t});
      w.weight(p + attn + ".out.weight", {t, t});
      w.zeros(p + attn + ".out.bias", {t});
    }
  }
  return w.take();
}

void write_generated_model(const std::filesystem::path& path, GeneratedModel kind) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string bytes = generated_model_bytes(kind);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in its failed state, so this one check covers opening as well
  // as writing.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

namespace {

// `samples` counts single values over all channels, so it must be a multiple of `channels`: 16000
// values in two channels make 8000 frames, half a second.
void write_wav(const std::filesystem::path& path, std::size_t samples, int channels, int format) {
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
  std::vector<float> data(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    // A 440 Hz sine with a peak of a tenth of full scale, about 36 values to a period.
    data[i] = 0.1f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 16000.0f);
  }
  sf_write_float(file, data.data(), static_cast<sf_count_t>(samples));
  sf_close(file);
}

}  // namespace

void write_float_wav(const std::filesystem::path& path, std::size_t samples, int channels) {
  write_wav(path, samples, channels, SF_FORMAT_FLOAT);
}

void write_int16_wav(const std::filesystem::path& path, std::size_t samples) {
  write_wav(path, samples, 1, SF_FORMAT_PCM_16);
}

}  // namespace dravik::testing
