#include "audio/wav_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "base/file.h"
#include "log/modules.h"

namespace dravik::audio {

namespace {

constexpr std::size_t kHeaderBytes = 68;
constexpr std::size_t kBufferBytes = 64 * 1024;
// The RIFF sizes are 32-bit: the data chunk must leave room for the rest of the header.
constexpr std::uint64_t kMaxDataBytes = std::numeric_limits<std::uint32_t>::max() - kHeaderBytes;

void put_u16(unsigned char* out, std::uint16_t value) {
  out[0] = static_cast<unsigned char>(value);
  out[1] = static_cast<unsigned char>(value >> 8);
}

void put_u32(unsigned char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// RIFF/WAVE, 1 channel, 32-bit IEEE float in the extensible form (tag 0xFFFE), then "data".
std::vector<unsigned char> header(std::uint32_t sample_rate, std::uint32_t data_bytes) {
  std::vector<unsigned char> h(kHeaderBytes, 0);
  std::memcpy(&h[0], "RIFF", 4);
  put_u32(&h[4], static_cast<std::uint32_t>(kHeaderBytes - 8 + data_bytes));
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  put_u32(&h[16], 40);
  put_u16(&h[20], 0xFFFE);
  put_u16(&h[22], 1);
  put_u32(&h[24], sample_rate);
  put_u32(&h[28], sample_rate * 4);
  put_u16(&h[32], 4);
  put_u16(&h[34], 32);
  put_u16(&h[36], 22);
  put_u16(&h[38], 32);
  put_u32(&h[40], 0x4);  // front centre
  static constexpr unsigned char kIeeeFloat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  std::memcpy(&h[44], kIeeeFloat, 16);
  std::memcpy(&h[60], "data", 4);
  put_u32(&h[64], data_bytes);
  return h;
}

}  // namespace

Result<std::unique_ptr<WavWriter>> WavWriter::create(const std::filesystem::path& path,
                                                     std::uint32_t sample_rate) {
  if (sample_rate == 0 || sample_rate > std::numeric_limits<std::uint32_t>::max() / 4) {
    return make_error("Invalid sample rate");
  }
  // A recording is the user's voice: readable by the user alone, also when it replaces a file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return make_error(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  if (::fchmod(fd, 0600) != 0) {
    std::string error = std::strerror(errno);
    ::close(fd);
    return make_error(fmt::format("{}: {}", path.string(), error));
  }
  std::unique_ptr<WavWriter> writer(new WavWriter(fd, sample_rate));
  writer->buffer_ = header(sample_rate, 0);
  return writer;
}

WavWriter::WavWriter(int fd, std::uint32_t sample_rate) : fd_(fd), sample_rate_(sample_rate) {
  buffer_.reserve(kBufferBytes);
}

WavWriter::~WavWriter() {
  Status finalized = finalize();
  if (!finalized) audio_log().error("Failed to complete WAV file: {}", finalized.error());
  ::close(fd_);
}

Status WavWriter::write_sample(float sample) {
  if (failed_) return make_error("the WAV file could not be written further");
  if (data_bytes_ + buffer_.size() + sizeof sample > kMaxDataBytes + kHeaderBytes) {
    failed_ = true;  // what is buffered still reaches the file when it is completed
    return make_error("WAV file size limit reached");
  }
  unsigned char bytes[4];
  std::uint32_t bits;
  std::memcpy(&bits, &sample, sizeof bits);
  put_u32(bytes, bits);
  buffer_.insert(buffer_.end(), bytes, bytes + 4);
  if (buffer_.size() >= kBufferBytes) return flush();
  return Ok{};
}

Status WavWriter::flush() {
  if (buffer_.empty()) return Ok{};
  // The header is the first thing in the buffer until the first flush.
  std::size_t header_part = header_pending_ ? kHeaderBytes : 0;
  header_pending_ = false;
  std::size_t done = 0;
  Status written = dravik::write_all(
      fd_, std::string_view(reinterpret_cast<const char*>(buffer_.data()), buffer_.size()), &done);
  buffer_.clear();
  if (written) {
    data_bytes_ += done - header_part;
    return written;
  }
  // A write that stopped part-way (a full disk, a size limit): the samples that
  // reached the file are kept, cut to whole samples, and nothing more is written.
  failed_ = true;
  std::uint64_t kept = done > header_part ? done - header_part : 0;
  data_bytes_ += kept - kept % 4;
  if (::ftruncate(fd_, static_cast<off_t>(kHeaderBytes + data_bytes_)) != 0) {
    audio_log().warn("Cannot cut the WAV file to whole samples: {}", std::strerror(errno));
  }
  return written;
}

Status WavWriter::finalize() {
  Status flushed = flush();
  // The header always gets the sizes of what is in the file, also after a failed write.
  std::vector<unsigned char> h = header(sample_rate_, static_cast<std::uint32_t>(data_bytes_));
  if (::pwrite(fd_, h.data(), h.size(), 0) != static_cast<ssize_t>(h.size())) {
    return make_error(std::strerror(errno));
  }
  return flushed;
}

Result<SharedWavWriter> create_wav_writer(const std::filesystem::path& path,
                                          std::optional<std::uint32_t> sample_rate) {
  auto writer = WavWriter::create(path, sample_rate.value_or(kRecordingSampleRate));
  if (!writer) {
    audio_log().error("Error creating WavWriter: {}", writer.error());
    return make_error(writer.error());
  }
  auto shared = std::make_shared<LockedWavWriter>();
  shared->writer = std::move(*writer);
  return shared;
}

}  // namespace dravik::audio
