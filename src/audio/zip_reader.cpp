/*
 * Lists the entries of a zip archive and extracts them one at a time. ZipArchive::open() finds the
 * central directory from the end of the file with find_directory(), and parse_entries() turns it
 * into ZipEntry records. extract() takes such a record, locates the data through the local header
 * and pushes it in chunks through the Decoder that decoder_for() picks. Decoders hand their output
 * to a sink, which counts it, updates the CRC and writes it out. A decoder serves one entry:
 * feed() is called for the chunks in order, then finish() once.
 */
#include "audio/zip_reader.h"

#include <bzlib.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <span>

#include <fmt/format.h>

namespace dravik::audio {

namespace {

// Signatures are compared as little-endian numbers: 0x06054b50 is the bytes 50 4b 05 06 in the
// file, "PK" followed by 5 and 6.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kChunk = 64 * 1024;

// The values are the method codes of the zip format, compared directly with the number read from
// the directory, so they must not be renumbered.
enum Method : std::uint16_t {
  kStored = 0,
  kDeflate = 8,
  kBzip2 = 12,
  kLzma = 14,
  kZstd = 93,
  kXz = 95,
};

// Reads a little-endian number of up to 8 bytes, starting from the last byte: 50 4b gives 0x4b,
// then 0x4b50. The caller must have checked that the bytes are there.
std::uint64_t get(const unsigned char* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// Reads exactly `size` bytes or fails. pread() takes its own offset, so calls do not depend on a
// shared file position.
Status read_at(int fd, std::uint64_t offset, unsigned char* out, std::size_t size) {
  while (size > 0) {
    ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return make_error(std::strerror(errno));
    // Zero means end of file, which is an error here because the caller asked for bytes that the
    // archive's structure says exist.
    if (got == 0) return make_error("the archive is cut short");
    out += got;
    offset += static_cast<std::uint64_t>(got);
    size -= static_cast<std::size_t>(got);
  }
  return Ok{};
}

using Sink = std::function<Status(std::span<const unsigned char>)>;

// Feeds compressed chunks in and hands decompressed chunks to the sink; finish() tells
// whether the compressed stream ended properly.
class Decoder {
 public:
  // Virtual because extract() destroys the decoders through a pointer to this base, and the
  // derived destructors release the library state.
  virtual ~Decoder() = default;
  virtual Status feed(std::span<const unsigned char> input, const Sink& sink) = 0;
  virtual Status finish(const Sink& sink) = 0;
};

class StoredDecoder : public Decoder {
 public:
  Status feed(std::span<const unsigned char> input, const Sink& sink) override { return sink(input); }
  // Stored data has no end mark to check; extract() notices missing bytes by comparing the total
  // with the entry's size.
  Status finish(const Sink&) override { return Ok{}; }
};

class DeflateDecoder : public Decoder {
 public:
  // Negative window bits select raw deflate, without the zlib header and checksum, which is how
  // zip stores it. A constructor cannot return a Status, so a failure is kept in ok_ and reported
  // by feed().
  DeflateDecoder() { ok_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
  ~DeflateDecoder() override {
    if (ok_) inflateEnd(&stream_);
  }
  Status feed(std::span<const unsigned char> input, const Sink& sink) override {
    if (!ok_) return make_error("inflate could not start");
    stream_.next_in = const_cast<unsigned char*>(input.data());
    stream_.avail_in = static_cast<uInt>(input.size());
    // A full output buffer may leave more output inside; room to spare means all is out.
    while (!ended_) {
      unsigned char out[kChunk];
      stream_.next_out = out;
      stream_.avail_out = sizeof out;
      int result = inflate(&stream_, Z_NO_FLUSH);
      // Z_BUF_ERROR only means that no progress was possible. If the output ends exactly at 65536
      // bytes, the buffer is full and the loop goes round again; that call may have nothing to do,
      // and its empty buffer then ends the loop.
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
        return make_error("the deflate data is corrupt");
      }
      // Once set, further input is ignored, because the loop above no longer runs.
      ended_ = result == Z_STREAM_END;
      Status written = sink({out, sizeof out - stream_.avail_out});
      if (!written) return written;
      if (stream_.avail_out != 0) break;
    }
    return Ok{};
  }
  Status finish(const Sink&) override {
    if (!ended_) return make_error("the deflate data is cut short");
    return Ok{};
  }

 private:
  // Zeroed so that zlib uses its default allocators and sees no input yet; inflateInit2() reads
  // these fields.
  z_stream stream_{};
  bool ok_ = false;
  bool ended_ = false;
};

class Bzip2Decoder : public Decoder {
 public:
  Bzip2Decoder() { ok_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK; }
  ~Bzip2Decoder() override {
    if (ok_) BZ2_bzDecompressEnd(&stream_);
  }
  Status feed(std::span<const unsigned char> input, const Sink& sink) override {
    if (!ok_) return make_error("bzip2 could not start");
    stream_.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(input.data()));
    stream_.avail_in = static_cast<unsigned>(input.size());
    while (!ended_) {
      char out[kChunk];
      stream_.next_out = out;
      stream_.avail_out = sizeof out;
      int result = BZ2_bzDecompress(&stream_);
      if (result != BZ_OK && result != BZ_STREAM_END) return make_error("the bzip2 data is corrupt");
      ended_ = result == BZ_STREAM_END;
      Status written =
          sink({reinterpret_cast<unsigned char*>(out), sizeof out - stream_.avail_out});
      if (!written) return written;
      // Both conditions are needed: input left over would be lost when the caller refills its
      // buffer, and a full output buffer may mean that more is waiting inside the decoder.
      if (stream_.avail_in == 0 && stream_.avail_out != 0) break;
    }
    return Ok{};
  }
  Status finish(const Sink&) override {
    if (!ended_) return make_error("the bzip2 data is cut short");
    return Ok{};
  }

 private:
  bz_stream stream_{};
  bool ok_ = false;
  bool ended_ = false;
};

// liblzma's decoders: xz streams, and the raw LZMA1 data of zip's method 14.
class LzmaDecoder : public Decoder {
 public:
  // An xz stream.
  LzmaDecoder() { ok_ = lzma_stream_decoder(&stream_, UINT64_MAX, 0) == LZMA_OK; }
  // Zip's LZMA: a 4-byte header (version, properties size), then the properties, then data
  // whose end is known from the entry's size unless it carries an end marker.
  LzmaDecoder(std::uint64_t uncompressed_size) : raw_(true), remaining_(uncompressed_size) {}
  // lzma_end() accepts a stream that was only set to LZMA_STREAM_INIT, so ok_ need not be checked.
  ~LzmaDecoder() override { lzma_end(&stream_); }

  Status feed(std::span<const unsigned char> input, const Sink& sink) override {
    // The raw decoder can start only when its properties are complete, and they may be split
    // between chunks, so input is collected in header_ until then. With a properties size of 5,
    // decoding starts once 9 bytes have arrived.
    if (raw_ && !ok_) {
      header_.insert(header_.end(), input.begin(), input.end());
      if (header_.size() < 4) return Ok{};
      std::size_t properties = get(&header_[2], 2);
      if (header_.size() < 4 + properties) return Ok{};
      lzma_filter filters[2];
      filters[0].id = LZMA_FILTER_LZMA1;
      filters[0].options = nullptr;
      // liblzma finds the end of the filter chain by this id.
      filters[1].id = LZMA_VLI_UNKNOWN;
      if (lzma_properties_decode(&filters[0], nullptr, &header_[4], properties) != LZMA_OK) {
        return make_error("the LZMA properties are invalid");
      }
      lzma_ret started = lzma_raw_decoder(&stream_, filters);
      // lzma_properties_decode() allocated the options, and the caller owns them; they are needed
      // only while the decoder is being set up.
      free(filters[0].options);
      if (started != LZMA_OK) return make_error("LZMA could not start");
      ok_ = true;
      // Whatever follows the properties is already compressed data. It is copied out before
      // header_ is cleared, since run() reads from it.
      std::vector<unsigned char> rest(header_.begin() + 4 + properties, header_.end());
      header_.clear();
      return rest.empty() ? Status(Ok{}) : run(rest, sink, LZMA_RUN);
    }
    if (!ok_) return make_error("xz could not start");
    return run(input, sink, LZMA_RUN);
  }
  Status finish(const Sink& sink) override {
    if (!ok_) return make_error("the LZMA data is cut short");
    if (!ended_) {
      // An xz stream must be told that no input is left, hence LZMA_FINISH; raw data ends by its
      // size or its end marker.
      Status ran = run({}, sink, raw_ ? LZMA_RUN : LZMA_FINISH);
      if (!ran) return ran;
    }
    if (!ended_) return make_error("the LZMA data is cut short");
    return Ok{};
  }

 private:
  Status run(std::span<const unsigned char> input, const Sink& sink, lzma_action action) {
    stream_.next_in = input.data();
    stream_.avail_in = input.size();
    for (;;) {
      if (ended_) return Ok{};
      unsigned char out[kChunk];
      std::size_t room = sizeof out;
      // Raw output is limited to what the entry still owes. For a size of 70000 the first round
      // has room for 65536 bytes and the second for 4464, after which remaining_ is 0 and the
      // stream counts as ended.
      if (raw_) room = static_cast<std::size_t>(std::min<std::uint64_t>(room, remaining_));
      stream_.next_out = out;
      stream_.avail_out = room;
      // There is no room only when a raw entry has size 0, as ended_ is set as soon as remaining_
      // reaches 0; the decoder is then not called.
      lzma_ret result = room == 0 ? LZMA_STREAM_END : lzma_code(&stream_, action);
      if (result != LZMA_OK && result != LZMA_STREAM_END && result != LZMA_BUF_ERROR) {
        return make_error("the LZMA data is corrupt");
      }
      std::size_t produced = room - stream_.avail_out;
      if (raw_) remaining_ -= produced;
      // Raw LZMA without an end marker ends where the entry's size says.
      ended_ = result == LZMA_STREAM_END || (raw_ && remaining_ == 0);
      Status written = sink({out, produced});
      if (!written) return written;
      // Stops when no progress is possible, or when the input is used up and the spare room shows
      // that nothing more is pending.
      if (result == LZMA_BUF_ERROR || (stream_.avail_in == 0 && produced < room)) return Ok{};
    }
  }

  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool raw_ = false;
  bool ok_ = false;
  bool ended_ = false;
  std::uint64_t remaining_ = 0;
  std::vector<unsigned char> header_;
};

class ZstdDecoder : public Decoder {
 public:
  ZstdDecoder() : stream_(ZSTD_createDStream()) {}
  ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }
  Status feed(std::span<const unsigned char> input, const Sink& sink) override {
    if (stream_ == nullptr) return make_error("zstd could not start");
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    for (;;) {
      unsigned char out[kChunk];
      ZSTD_outBuffer buffer{out, sizeof out, 0};
      std::size_t result = ZSTD_decompressStream(stream_, &buffer, &in);
      if (ZSTD_isError(result)) return make_error("the zstd data is corrupt");
      // The return value is 0 only when a frame is completely decoded and flushed; otherwise it is
      // a hint about the next input size.
      frame_open_ = result != 0;
      Status written = sink({out, buffer.pos});
      if (!written) return written;
      if (in.pos == in.size && buffer.pos < buffer.size) break;
    }
    return Ok{};
  }
  Status finish(const Sink& sink) override {
    // Calls with empty input draw out what the decoder still holds; a round that produces nothing
    // shows that it is waiting for data.
    while (stream_ != nullptr && frame_open_) {
      unsigned char out[kChunk];
      ZSTD_inBuffer in{nullptr, 0, 0};
      ZSTD_outBuffer buffer{out, sizeof out, 0};
      std::size_t result = ZSTD_decompressStream(stream_, &buffer, &in);
      if (ZSTD_isError(result)) return make_error("the zstd data is corrupt");
      frame_open_ = result != 0;
      Status written = sink({out, buffer.pos});
      if (!written) return written;
      if (buffer.pos == 0) break;
    }
    if (frame_open_) return make_error("the zstd data is cut short");
    return Ok{};
  }

 private:
  ZSTD_DStream* stream_;
  // Starts as true, so an entry without compressed data is reported as cut short.
  bool frame_open_ = true;
};

// The size goes to the method 14 decoder because that data may lack an end marker. A decoder that
// failed to initialise is still returned and reports the failure when it is used.
Result<std::unique_ptr<Decoder>> decoder_for(const ZipEntry& entry) {
  switch (entry.method) {
    case kStored: return std::unique_ptr<Decoder>(new StoredDecoder());
    case kDeflate: return std::unique_ptr<Decoder>(new DeflateDecoder());
    case kBzip2: return std::unique_ptr<Decoder>(new Bzip2Decoder());
    case kLzma: return std::unique_ptr<Decoder>(new LzmaDecoder(entry.uncompressed_size));
    case kZstd: return std::unique_ptr<Decoder>(new ZstdDecoder());
    case kXz: return std::unique_ptr<Decoder>(new LzmaDecoder());
    default: return make_error(fmt::format("compression method {} is not supported", entry.method));
  }
}

// The end of the central directory: where it starts, how long it is and how many entries.
struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
};

Result<Directory> find_directory(int fd, std::uint64_t file_size) {
  // The end record is 22 bytes plus a comment of at most 65535, so it must begin within this tail.
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 22 + 65535);
  std::vector<unsigned char> tail(tail_size);
  Status read = read_at(fd, file_size - tail_size, tail.data(), tail.size());
  if (!read) return make_error(read.error());
  // Searches backwards from the last position where a whole record fits: in a tail of 100 bytes
  // the first i is 78. That keeps the field reads below inside the buffer, and a file shorter than
  // 22 bytes skips the loop.
  for (std::size_t i = tail_size >= 22 ? tail_size - 22 + 1 : 0; i-- > 0;) {
    if (get(&tail[i], 4) != kEndSignature) continue;
    Directory directory{get(&tail[i + 16], 4), get(&tail[i + 12], 4), get(&tail[i + 10], 2)};
    // A field filled with ones says that the real value did not fit and is in the zip64 record.
    bool zip64 = directory.offset == 0xFFFFFFFF || directory.size == 0xFFFFFFFF ||
                 directory.count == 0xFFFF;
    if (!zip64) return directory;
    // Turns the tail index into a file offset: for a file of 100000 bytes and i = 65535 it is
    // 100000 - 65557 + 65535 = 99978. The 20-byte locator sits directly before it and holds the
    // offset of the zip64 record.
    std::uint64_t end_offset = file_size - tail_size + i;
    if (end_offset < 20) return make_error("the zip64 locator is missing");
    unsigned char locator[20];
    read = read_at(fd, end_offset - 20, locator, sizeof locator);
    if (!read) return make_error(read.error());
    if (get(locator, 4) != kZip64LocatorSignature) return make_error("the zip64 locator is missing");
    unsigned char end64[56];
    read = read_at(fd, get(&locator[8], 8), end64, sizeof end64);
    if (!read) return make_error(read.error());
    if (get(end64, 4) != kZip64EndSignature) return make_error("the zip64 directory end is missing");
    return Directory{get(&end64[48], 8), get(&end64[40], 8), get(&end64[32], 8)};
  }
  return make_error("not a zip archive");
}

Status parse_entries(const std::vector<unsigned char>& directory, std::uint64_t count,
                     std::vector<ZipEntry>& entries) {
  std::size_t at = 0;
  for (std::uint64_t n = 0; n < count; ++n) {
    // The length is tested first, so the signature is read only when the 46 fixed bytes are
    // present. A count larger than the real number of records ends here instead of reading past
    // the directory.
    if (at + 46 > directory.size() || get(&directory[at], 4) != kCentralSignature) {
      return make_error("the central directory is corrupt");
    }
    const unsigned char* p = &directory[at];
    ZipEntry entry;
    entry.flags = static_cast<std::uint16_t>(get(p + 8, 2));
    entry.method = static_cast<std::uint16_t>(get(p + 10, 2));
    entry.crc32 = static_cast<std::uint32_t>(get(p + 16, 4));
    entry.compressed_size = get(p + 20, 4);
    entry.uncompressed_size = get(p + 24, 4);
    std::size_t name_length = get(p + 28, 2);
    std::size_t extra_length = get(p + 30, 2);
    std::size_t comment_length = get(p + 32, 2);
    entry.local_header_offset = get(p + 42, 4);
    // Checked before the name and extra field are touched, since their lengths come from the file.
    if (at + 46 + name_length + extra_length + comment_length > directory.size()) {
      return make_error("the central directory is corrupt");
    }
    entry.name.assign(reinterpret_cast<const char*>(p + 46), name_length);
    // Zip64 sizes and offset, present only for the fields that overflowed.
    const unsigned char* extra = p + 46 + name_length;
    // The extra field is a sequence of records: a 2-byte id, a 2-byte size, then the data. One
    // that claims more than is left ends the scan.
    for (std::size_t e = 0; e + 4 <= extra_length;) {
      std::size_t id = get(extra + e, 2);
      std::size_t size = get(extra + e + 2, 2);
      if (e + 4 + size > extra_length) break;
      if (id == 0x0001) {
        std::size_t field = e + 4;
        // Consumes 8 bytes only for a field that holds the overflow mark, so the calls below must
        // keep the record's order. If only the offset overflowed, the first two calls skip and the
        // third reads the first 8 bytes.
        auto take = [&](std::uint64_t& value) {
          if (value == 0xFFFFFFFF && field + 8 <= e + 4 + size) {
            value = get(extra + field, 8);
            field += 8;
          }
        };
        take(entry.uncompressed_size);
        take(entry.compressed_size);
        take(entry.local_header_offset);
      }
      e += 4 + size;
    }
    entries.push_back(std::move(entry));
    at += 46 + name_length + extra_length + comment_length;
  }
  return Ok{};
}

}  // namespace

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
  ZipArchive archive;
  // Stored in the object at once, so its destructor closes the descriptor on the error returns
  // below.
  archive.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (archive.fd_ < 0) return make_error(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  struct stat info;
  if (::fstat(archive.fd_, &info) != 0) return make_error(std::strerror(errno));
  archive.size_ = static_cast<std::uint64_t>(info.st_size);
  auto directory = find_directory(archive.fd_, archive.size_);
  if (!directory) return make_error(directory.error());
  if (directory->offset + directory->size > archive.size_ || directory->size > (1u << 30)) {
    return make_error("the central directory lies outside the archive");
  }
  std::vector<unsigned char> bytes(directory->size);
  Status read = read_at(archive.fd_, directory->offset, bytes.data(), bytes.size());
  if (!read) return make_error(read.error());
  Status parsed = parse_entries(bytes, directory->count, archive.entries_);
  if (!parsed) return make_error(parsed.error());
  return archive;
}

ZipArchive::~ZipArchive() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1; otherwise both destructors would close the same descriptor.
ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), entries_(std::move(other.entries_)) {}

Status ZipArchive::extract(const ZipEntry& entry, const std::filesystem::path& destination) const {
  // Bit 0 of the flags marks an encrypted entry.
  if ((entry.flags & 0x1) != 0) return make_error(fmt::format("{} is encrypted", entry.name));
  unsigned char local[30];
  Status read = read_at(fd_, entry.local_header_offset, local, sizeof local);
  if (!read) return make_error(fmt::format("{}: {}", entry.name, read.error()));
  if (get(local, 4) != kLocalSignature) {
    return make_error(fmt::format("{}: the local header is corrupt", entry.name));
  }
  // The name and extra lengths are taken from the local header, as its extra field may differ from
  // the directory's. A header at 1000 with a name of 8 and an extra field of 28 bytes puts the
  // data at 1066.
  std::uint64_t data_offset = entry.local_header_offset + 30 + get(local + 26, 2) + get(local + 28, 2);
  if (data_offset + entry.compressed_size > size_) {
    return make_error(fmt::format("{}: the entry lies outside the archive", entry.name));
  }
  // Chosen before the destination is opened, so an unsupported method leaves an existing file
  // there untouched.
  auto decoder = decoder_for(entry);
  if (!decoder) return make_error(fmt::format("{}: {}", entry.name, decoder.error()));

  int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return make_error(fmt::format("{}: {}", destination.string(), std::strerror(errno)));
  std::uint64_t produced = 0;
  uLong crc = crc32(0, nullptr, 0);
  Sink sink = [&](std::span<const unsigned char> chunk) -> Status {
    // Counted before writing, so the chunk that goes over the size is not written at all.
    produced += chunk.size();
    // Never more than the directory promised: a crafted entry cannot fill the disk.
    if (produced > entry.uncompressed_size) return make_error("the entry is larger than its size");
    crc = crc32(crc, chunk.data(), static_cast<uInt>(chunk.size()));
    // write() may take only part of the chunk, so the rest is offered again.
    for (std::size_t done = 0; done < chunk.size();) {
      ssize_t written = ::write(out, chunk.data() + done, chunk.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return make_error(std::strerror(errno));
      done += static_cast<std::size_t>(written);
    }
    return Ok{};
  };
  Status status = Ok{};
  std::vector<unsigned char> buffer(kChunk);
  // An entry of 150000 compressed bytes is read as 65536, 65536 and 18928. An empty one skips the
  // loop, and finish() alone decides whether that is valid for its method.
  for (std::uint64_t offset = 0; offset < entry.compressed_size && status;) {
    std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, entry.compressed_size - offset));
    status = read_at(fd_, data_offset + offset, buffer.data(), size);
    if (status) status = (*decoder)->feed({buffer.data(), size}, sink);
    offset += size;
  }
  if (status) status = (*decoder)->finish(sink);
  // The sink already refuses excess output, so a difference here means too little.
  if (status && produced != entry.uncompressed_size) status = make_error("the entry is shorter than its size");
  if (status && static_cast<std::uint32_t>(crc) != entry.crc32) status = make_error("the CRC-32 does not match");
  // close() comes first in the condition so that it runs whatever the status is; its error is
  // reported only if nothing failed earlier.
  if (::close(out) != 0 && status) status = make_error(std::strerror(errno));
  if (!status) {
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
    return make_error(fmt::format("{}: {}", entry.name, status.error()));
  }
  return Ok{};
}

}  // namespace dravik::audio
