/*
 * Builds a complete zip archive in memory, field by field, so that a test can also declare a wrong
 * checksum or size. Each entry's content goes through the compressor its method number selects,
 * and the result is written behind a local header while a matching record collects in a separate
 * directory string. After the last entry the directory is appended, followed by the end record
 * that says where it starts. Numeric header fields go through one little-endian helper.
 */
#include "zip_writer.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>

namespace dravik::testing {
namespace {

// Appends the lowest `bytes` bytes of the value, least significant first, and drops higher bits.
// For example, 0x0210 in two bytes becomes 10 02.
void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string deflate_raw(const std::string& in) {
  z_stream stream{};
  // Negative window bits select raw deflate without the zlib header and trailer, which is the form
  // a zip entry holds.
  deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, in.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // A single call is enough because the output buffer has the size deflateBound gives for this
  // input.
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string bzip2(const std::string& in) {
  // bzip2 can enlarge data, so the buffer has 1% plus 600 bytes to spare: 1000 input bytes get
  // 1610.
  std::string out(in.size() + in.size() / 100 + 600, '\0');
  // Holds the buffer's capacity on the way in and the compressed length on the way out.
  unsigned size = static_cast<unsigned>(out.size());
  BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(in.data()),
                           static_cast<unsigned>(in.size()), 9, 0, 0);
  out.resize(size);
  return out;
}

// Zip's LZMA: version, properties size, the five property bytes, then raw LZMA1 data.
std::string lzma_zip(const std::string& in) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  // The filter list must end with the LZMA_VLI_UNKNOWN entry, because liblzma finds the end of the
  // chain by it.
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::uint8_t properties[5];
  lzma_properties_encode(&filters[0], properties);
  lzma_stream stream = LZMA_STREAM_INIT;
  // The raw encoder writes no container header, so the properties a decoder needs are put in front
  // by hand below.
  if (lzma_raw_encoder(&stream, filters) != LZMA_OK) throw std::runtime_error("lzma encoder");
  std::string data(in.size() + 1024, '\0');
  stream.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
  stream.avail_in = in.size();
  stream.next_out = reinterpret_cast<std::uint8_t*>(data.data());
  stream.avail_out = data.size();
  // LZMA_OK means there is more to do; the end of the stream is reported with another code, which
  // ends the loop.
  while (lzma_code(&stream, LZMA_FINISH) == LZMA_OK) {
  }
  data.resize(stream.total_out);
  lzma_end(&stream);
  std::string out;
  put(out, 0x0210, 2);
  put(out, 5, 2);
  out.append(reinterpret_cast<const char*>(properties), 5);
  return out + data;
}

std::string zstd(const std::string& in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
  return out;
}

std::string xz(const std::string& in) {
  std::string out(lzma_stream_buffer_bound(in.size()), '\0');
  // This is the write position in the output: it starts at 0 and the encoder advances it to the
  // finished length.
  std::size_t size = 0;
  lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                          reinterpret_cast<const std::uint8_t*>(in.data()), in.size(),
                          reinterpret_cast<std::uint8_t*>(out.data()), &size, out.size());
  out.resize(size);
  return out;
}

std::string compress(const ZipInput& entry) {
  switch (entry.method) {
    case 8:
      return deflate_raw(entry.content);
    case 12:
      return bzip2(entry.content);
    case 14:
      return lzma_zip(entry.content);
    case 93:
      return zstd(entry.content);
    case 95:
      return xz(entry.content);
    default:
      // Any other method leaves the content as it is, while the headers still carry the number the
      // entry asked for.
      return entry.content;
  }
}

}  // namespace

std::string make_zip(const std::vector<ZipInput>& entries) {
  std::string archive;
  std::string directory;
  for (const ZipInput& entry : entries) {
    const std::string data = compress(entry);
    // The checksum covers the content before compression, as zip requires.
    std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                                         static_cast<uInt>(entry.content.size())));
    // Flipping one bit makes the checksum wrong in both headers and leaves the data itself intact.
    if (entry.corrupt_crc) crc ^= 0x1;
    // The sum is signed so that the change can be negative: 10 bytes of content with a change of
    // -3 are declared as 7.
    const std::uint64_t size = static_cast<std::uint64_t>(
        static_cast<std::int64_t>(entry.content.size()) + entry.size_change);
    const std::uint16_t flags = entry.method == 14 ? 0x2 : 0;  // LZMA data ends with a marker
    // Taken before the local header is appended, since the directory must point at that header.
    // The first entry's offset is 0.
    const std::uint64_t offset = archive.size();
    put(archive, 0x04034b50, 4);
    put(archive, 63, 2);
    put(archive, flags, 2);
    put(archive, entry.method, 2);
    put(archive, 0, 4);  // time and date
    put(archive, crc, 4);
    put(archive, data.size(), 4);
    put(archive, size, 4);
    put(archive, entry.name.size(), 2);
    put(archive, 0, 2);
    archive += entry.name + data;

    put(directory, 0x02014b50, 4);
    put(directory, 0x031E, 2);  // made on Unix
    put(directory, 63, 2);
    put(directory, flags, 2);
    put(directory, entry.method, 2);
    put(directory, 0, 4);
    put(directory, crc, 4);
    put(directory, data.size(), 4);
    put(directory, size, 4);
    put(directory, entry.name.size(), 2);
    put(directory, 0, 2);  // extra
    put(directory, 0, 2);  // comment
    put(directory, 0, 2);  // disk
    put(directory, 0, 2);  // internal attributes
    // The upper 16 bits hold the Unix mode, here rwxr-xr-x.
    put(directory, 0755u << 16, 4);
    put(directory, offset, 4);
    directory += entry.name;
  }
  // Must be read before the directory is appended. One stored entry named "a" with content "hi"
  // takes 30 + 1 + 2 bytes, so its directory starts at 33.
  const std::uint64_t directory_offset = archive.size();
  archive += directory;
  put(archive, 0x06054b50, 4);
  put(archive, 0, 2);
  put(archive, 0, 2);
  // The count is written twice, for this disk and for the whole archive, which are the same in a
  // single-part archive.
  put(archive, entries.size(), 2);
  put(archive, entries.size(), 2);
  put(archive, directory.size(), 4);
  put(archive, directory_offset, 4);
  put(archive, 0, 2);
  return archive;
}

}  // namespace dravik::testing
