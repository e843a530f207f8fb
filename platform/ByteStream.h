#pragma once
// An input stream over bytes held in memory, read in place (not copied). It can seek, so
// that a BinaryReader over it knows the bytes that remain, as over a file. The bytes must
// stay alive and unchanged while the stream is used.
#include <cstddef>
#include <istream>
#include <streambuf>
#include <string>

class ByteStream : public std::istream {
 public:
  ByteStream(const char* data, size_t size);
  explicit ByteStream(const std::string& bytes) : ByteStream(bytes.data(), bytes.size()) {}
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

 private:
  class Buffer : public std::streambuf {
   public:
    Buffer(const char* data, size_t size);

   protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
  };
  Buffer buffer_;
};
