/*
 * Gives an istream a read-only stream buffer over the caller's bytes, read in place, whose seeks
 * move the read position within them so tellg and seekg work.
 */
#include "platform/ByteStream.h"

ByteStream::Buffer::Buffer(const char* data, size_t size) {
  // The get area is never written through: no put area, and putting back fails.
  char* begin = const_cast<char*>(data);
  setg(begin, begin, begin + size);
}

ByteStream::Buffer::pos_type ByteStream::Buffer::seekoff(off_type offset, std::ios_base::seekdir way,
                                                         std::ios_base::openmode which) {
  if ((which & std::ios_base::in) == 0) return pos_type(off_type(-1));
  const off_type size = egptr() - eback();
  off_type base = 0;
  if (way == std::ios_base::cur) {
    base = gptr() - eback();
  } else if (way == std::ios_base::end) {
    base = size;
  }
  const off_type target = base + offset;
  // The end itself is a valid target; e.g. size 10, position 4 and offset -5 give -1, which fails.
  if (target < 0 || target > size) return pos_type(off_type(-1));
  setg(eback(), eback() + target, egptr());
  return pos_type(target);
}

ByteStream::Buffer::pos_type ByteStream::Buffer::seekpos(pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

ByteStream::ByteStream(const char* data, size_t size) : std::istream(nullptr), buffer_(data, size) {
  // buffer_ is built after the base, so it is attached here; rdbuf also clears the bad state left
  // by the null buffer.
  rdbuf(&buffer_);
}
