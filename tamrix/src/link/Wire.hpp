// The byte layout of the world-controller link: fixed-size values in the machine's own order
// (both ends run on one machine) and length-prefixed strings and arrays. A reader checks every
// length against what it holds, so a malformed message is an error, never a read past its end.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace tamrix {
namespace detail {

class LinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WireWriter {
 public:
  void clear() { bytes_.clear(); }
  std::vector<std::uint8_t>& bytes() { return bytes_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  void u8(std::uint8_t v) { bytes_.push_back(v); }
  void u32(std::uint32_t v) { raw(&v, sizeof v); }
  void i32(std::int32_t v) { raw(&v, sizeof v); }
  void i64(std::int64_t v) { raw(&v, sizeof v); }
  void f64(double v) { raw(&v, sizeof v); }
  void str(const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    raw(s.data(), s.size());
  }
  void raw(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

class WireReader {
 public:
  WireReader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  explicit WireReader(const std::vector<std::uint8_t>& bytes)
      : WireReader(bytes.data(), bytes.size()) {}

  std::uint8_t u8() { return get<std::uint8_t>(); }
  std::uint32_t u32() { return get<std::uint32_t>(); }
  std::int32_t i32() { return get<std::int32_t>(); }
  std::int64_t i64() { return get<std::int64_t>(); }
  double f64() { return get<double>(); }
  std::string str(std::size_t maxSize) {
    const std::uint32_t n = u32();
    if (n > maxSize) throw LinkError("a text of " + std::to_string(n) + " bytes is too long");
    need(n);
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }
  // `count` values of `size` bytes each, into `out`.
  void raw(void* out, std::size_t count, std::size_t size) {
    if (size != 0 && count > remaining() / size) throw LinkError("the message ends early");
    std::memcpy(out, p_, count * size);
    p_ += count * size;
  }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
  bool atEnd() const { return p_ == end_; }

 private:
  void need(std::size_t n) const {
    if (n > remaining()) throw LinkError("the message ends early");
  }
  template <typename T>
  T get() {
    need(sizeof(T));
    T v;
    std::memcpy(&v, p_, sizeof v);
    p_ += sizeof v;
    return v;
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

}  // namespace detail
}  // namespace tamrix
