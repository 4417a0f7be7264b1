#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/result.h"

namespace dravik::audio {

// Writes a mono 32-bit IEEE float WAV file with the 40-byte extensible format chunk.
// Samples go through a buffer; the header's sizes are set when the writer is destroyed.
class WavWriter {
 public:
  static Result<std::unique_ptr<WavWriter>> create(const std::filesystem::path& path,
                                                   std::uint32_t sample_rate);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  Status write_sample(float sample);
  std::uint32_t sample_rate() const { return sample_rate_; }
  // A write failed (or the size limit was reached): the file takes no more samples.
  bool failed() const { return failed_; }

 private:
  WavWriter(int fd, std::uint32_t sample_rate);
  Status flush();
  Status finalize();

  int fd_;
  std::uint32_t sample_rate_;
  std::vector<unsigned char> buffer_;
  std::uint64_t data_bytes_ = 0;  // sample bytes that reached the file
  bool header_pending_ = true;    // the buffer starts with the header until the first flush
  bool failed_ = false;           // a write failed: the file keeps what reached it, no more
};

// A writer behind a mutex, shared by the recording thread and a capture callback; the file is
// complete when the last holder lets go.
struct LockedWavWriter {
  std::mutex mutex;
  std::unique_ptr<WavWriter> writer;
};
using SharedWavWriter = std::shared_ptr<LockedWavWriter>;

inline constexpr std::uint32_t kRecordingSampleRate = 16000;

// Creates (or truncates) the file; logs "Error creating WavWriter: {}" on failure.
Result<SharedWavWriter> create_wav_writer(const std::filesystem::path& path,
                                          std::optional<std::uint32_t> sample_rate = std::nullopt);

}  // namespace dravik::audio
