// The tamrix_ros types as ROS peers see them: the fixed strings their traits report, their
// serialised sizes, and the byte layout of one message of each shape.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <ros/serialization.h>
#include <ros/service_traits.h>

#include <tamrix_ros/BoolStamped.h>
#include <tamrix_ros/Float64Stamped.h>
#include <tamrix_ros/Int32Stamped.h>
#include <tamrix_ros/Int8Stamped.h>
#include <tamrix_ros/RadarTarget.h>
#include <tamrix_ros/get_bool.h>
#include <tamrix_ros/get_float.h>
#include <tamrix_ros/get_int.h>
#include <tamrix_ros/get_string.h>
#include <tamrix_ros/gps_decimal_degrees_to_degrees_minutes_seconds.h>
#include <tamrix_ros/mouse_get_state.h>
#include <tamrix_ros/pen_set_ink_color.h>
#include <tamrix_ros/range_finder_get_info.h>
#include <tamrix_ros/save_image.h>
#include <tamrix_ros/set_bool.h>
#include <tamrix_ros/set_float.h>
#include <tamrix_ros/set_int.h>

namespace {

namespace mt = ros::message_traits;
namespace st = ros::service_traits;
namespace ser = ros::serialization;

// Checks the generated types in two ways: tables of expected strings and sizes are compared with
// what report() collects from the traits and the serialiser, and hand-built byte sequences are
// compared with real messages in both directions. A last test cuts a message short. This helper
// and its counterpart deserialise() do the conversions; here the buffer is sized from
// serializationLength() before anything is written, so a length that is too small makes the stream
// throw instead of yielding a short result.
template <class M>
std::vector<uint8_t> serialise(const M& m) {
  std::vector<uint8_t> buf(ser::serializationLength(m));
  ser::OStream out(buf.data(), static_cast<uint32_t>(buf.size()));
  ser::serialize(out, m);
  return buf;
}

// Takes the buffer by value because the input stream wants a mutable pointer. A buffer that is too
// short throws; bytes left over at the end are not reported.
template <class M>
M deserialise(std::vector<uint8_t> buf) {
  M m;
  ser::IStream in(buf.data(), static_cast<uint32_t>(buf.size()));
  ser::deserialize(in, m);
  return m;
}

// Little-endian byte builder for the expected wire form.
struct Bytes {
  std::vector<uint8_t> v;
  template <class T>
  Bytes& raw(T x) {
    // The argument's type sets the width, so callers spell it out: raw(0.1f) adds 4 bytes,
    // raw(0.1) adds 8, and uint8_t{1} adds one where a plain 1 would add four.
    uint8_t b[sizeof x];
    std::memcpy(b, &x, sizeof x);  // the test platform is little-endian, as the wire
    v.insert(v.end(), b, b + sizeof x);
    return *this;
  }
  // Strings travel as a 32-bit byte count followed by the bytes, with no terminator: "ab" becomes
  // 02 00 00 00 61 62.
  Bytes& str(const std::string& s) {
    raw(static_cast<uint32_t>(s.size()));
    v.insert(v.end(), s.begin(), s.end());
    return *this;
  }
};

// Detects a header member from the type itself. The hasHeader trait can't serve here, since the
// stamped types are expected to report false although they have the member.
template <class M, class = void>
struct HasHeaderField : std::false_type {};
// Chosen only when the expression .header is valid for M; otherwise substitution fails quietly and
// the false version above applies.
template <class M>
struct HasHeaderField<M, std::void_t<decltype(std::declval<M>().header)>> : std::true_type {};

// What the traits and the serialiser report for one type.
struct Reported {
  std::string datatype, md5, definition;
  bool hasHeader;
  bool isMessage;
  uint32_t size;       // default-constructed value
  uint32_t framePlus;  // growth when header.frame_id gets 5 bytes (stamped types only)
};

// Measures the default-constructed value first, then the same object with a frame id. framePlus
// stays 0 for types without a header.
template <class M>
Reported report() {
  M m;
  Reported r{mt::datatype<M>(), mt::md5sum<M>(), mt::definition<M>(), mt::hasHeader<M>(),
             mt::IsMessage<M>::value, ser::serializationLength(m), 0};
  // Must be if constexpr: the branch is discarded for service requests and responses, which would
  // not compile with m.header in it.
  if constexpr (HasHeaderField<M>::value) {
    m.header.frame_id = "frame";
    // The length prefix is already counted for the empty string, so only the 5 characters of
    // "frame" are added.
    r.framePlus = ser::serializationLength(m) - r.size;
  }
  return r;
}

// One table row: got holds the measured values, the remaining members the expected ones.
struct MessageCase {
  Reported got;
  const char* datatype;
  const char* md5;
  std::string definition;  // empty: not part of the contract
  uint32_t size;
  uint32_t framePlus;
};

TEST(WireContract, MessagesReportTheFixedStringsAndSizes) {
  // Sizes follow from an empty header of 16 bytes: seq 4, stamp 8, string length 4. Float64Stamped
  // is then 16 + 8 = 24 and RadarTarget 16 + 4 * 8 = 48. Each definition ends with a backslash,
  // the letter n and a real newline, and the number after the literal is its full length, so it
  // must change with the text.
  const MessageCase cases[] = {
      {report<tamrix_ros::Float64Stamped>(), "tamrix_ros/Float64Stamped",
       "e6c99c37e6f9fe98e071d524cc164e65", std::string("Header header\nfloat64 data\n\\n\n", 30), 24, 5},
      {report<tamrix_ros::Int8Stamped>(), "tamrix_ros/Int8Stamped",
       "09ed9a93cacbec0f13a0fad6e1719649", std::string("Header header\nint8 data\n\\n\n", 27), 17, 5},
      {report<tamrix_ros::Int32Stamped>(), "tamrix_ros/Int32Stamped",
       "e7344a45486eefa24d2f337265df37ce", std::string("Header header\nint32 data\n\\n\n", 28), 20, 5},
      {report<tamrix_ros::BoolStamped>(), "tamrix_ros/BoolStamped",
       "542e22b190dc8e6eb476d50dda88feb7", std::string("Header header\nbool data\n\\n\n", 27), 17, 5},
      {report<tamrix_ros::RadarTarget>(), "tamrix_ros/RadarTarget",
       "39dda2b01810c27987f6a767b1a78c1c",
       std::string("Header header\nfloat64 distance\nfloat64 receivedPower\nfloat64 speed\n"
                   "float64 azimuth\n\\n\n", 86),
       48, 5},
  };
  for (const auto& c : cases) {
    // Names the row in failure output, since the expectations below share the same lines for every
    // type.
    SCOPED_TRACE(c.datatype);
    EXPECT_EQ(c.got.datatype, c.datatype);
    EXPECT_EQ(c.got.md5, c.md5);
    EXPECT_EQ(c.got.definition, c.definition);
    EXPECT_FALSE(c.got.hasHeader) << "roscpp would overwrite header.seq";
    EXPECT_TRUE(c.got.isMessage);
    EXPECT_EQ(c.got.size, c.size);
    EXPECT_EQ(c.got.framePlus, c.framePlus);
  }
}

struct ServiceCase {
  std::string name;
  std::string md5;
  std::vector<std::string> got;  // service md5/datatype, then request and response md5/datatype
  Reported request, response;
  uint32_t requestSize, responseSize;
};

// Fills a row from the traits of S. The order of the six strings must match the list the test
// builds in want.
template <class S>
ServiceCase service(const std::string& name, const std::string& md5, uint32_t requestSize,
                    uint32_t responseSize) {
  using Req = typename S::Request;
  using Res = typename S::Response;
  // Checked while compiling, so a wrong alias stops the build rather than failing a test.
  static_assert(std::is_same<typename S::RequestType, Req>::value, "RequestType");
  return {name, md5,
          {st::md5sum<S>(), st::datatype<S>(), st::md5sum<Req>(), st::datatype<Req>(),
           st::md5sum<Res>(), st::datatype<Res>()},
          report<Req>(), report<Res>(), requestSize, responseSize};
}

TEST(WireContract, ServicesRequestsAndResponsesShareTheFixedMd5) {
  static_assert(std::is_same<tamrix_ros::get_int::Request, tamrix_ros::get_intRequest>::value,
                "Request is the NAMERequest type");
  static_assert(std::is_same<tamrix_ros::get_int::Response, tamrix_ros::get_intResponse>::value,
                "Response is the NAMEResponse type");
  using namespace tamrix_ros;
  // The last two numbers are the sizes of an empty request and response. An empty string still
  // costs its 4-byte length, hence 4 for the get_string response and 4 + 4 = 8 for the save_image
  // request. The mouse response is 3 + 5 * 8 = 43, with no padding.
  const ServiceCase cases[] = {
      service<get_int>("get_int", "73dfae6ec9145dcc45d5ed973079e912", 1, 4),
      service<set_int>("set_int", "bc437afb45673379bdb9f299f9cbbc9e", 4, 1),
      service<get_float>("get_float", "896e758cc9f93e6fc99057486a02ac6a", 1, 8),
      service<set_float>("set_float", "0f0509b4253b73657cb37e93f4f2960c", 8, 1),
      service<get_bool>("get_bool", "155bbaa7eff4769d41b3327e2ec91080", 1, 1),
      service<set_bool>("set_bool", "24a0f9fd764459b7e35d04a0dd83dd11", 1, 1),
      service<get_string>("get_string", "3bf99d9257a34f6cdd01cd192a62b3df", 1, 4),
      service<gps_decimal_degrees_to_degrees_minutes_seconds>(
          "gps_decimal_degrees_to_degrees_minutes_seconds", "2911ee9051e401397c9b1e29a01f7ead", 4, 4),
      service<range_finder_get_info>("range_finder_get_info", "7de8466f9b36888a8538ac7cacbb5d90", 1,
                                     32),
      service<save_image>("save_image", "9f4c973c7b1d0924ab26586269d7499e", 8, 1),
      service<mouse_get_state>("mouse_get_state", "f4314fc92ab9c1f74ef71e42c0634a99", 1, 43),
      service<pen_set_ink_color>("pen_set_ink_color", "7fde2080d14960fbc22200121684eabf", 12, 1),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string type = "tamrix_ros/" + c.name;
    // The service traits give the bare service name for the request and response too, while their
    // message traits, checked below, add Request or Response to it.
    const std::vector<std::string> want = {c.md5, type, c.md5, type, c.md5, type};
    EXPECT_EQ(c.got, want) << "service traits of the service, its request and its response";
    EXPECT_EQ(c.request.datatype, type + "Request");
    EXPECT_EQ(c.response.datatype, type + "Response");
    EXPECT_EQ(c.request.md5, c.md5);
    EXPECT_EQ(c.response.md5, c.md5);
    // Only the presence of a definition is required here; its text is not compared.
    EXPECT_FALSE(c.request.definition.empty());
    EXPECT_FALSE(c.response.definition.empty());
    EXPECT_EQ(c.request.size, c.requestSize);
    EXPECT_EQ(c.response.size, c.responseSize);
  }
}

// One message of each shape against its exact bytes, both ways.
template <class M>
void expectWire(const M& m, const Bytes& b) {
  // Decoding starts from the expected bytes, not from the output of serialise(), so matching
  // mistakes in writing and reading can't cancel each other out.
  EXPECT_EQ(serialise(m), b.v);
  EXPECT_TRUE(deserialise<M>(b.v) == m);
}

TEST(WireContract, FieldOrderAndWidthsMatchTheWire) {
  {
    SCOPED_TRACE("Float64Stamped");
    tamrix_ros::Float64Stamped m;
    // Seconds and nanoseconds differ, so a swap of the two would change the bytes.
    m.header.stamp = ros::Time(7, 9);
    m.header.frame_id = "ab";
    m.data = -1.5;
    expectWire(m, Bytes().raw(uint32_t{0}).raw(uint32_t{7}).raw(uint32_t{9}).str("ab").raw(-1.5));
  }
  {
    SCOPED_TRACE("Int8Stamped");
    tamrix_ros::Int8Stamped m;
    m.header.seq = 3;
    m.data = -56;  // a count of 200 after its low 8 bits
    // The single 64-bit zero covers both 32-bit halves of the unset stamp.
    expectWire(m, Bytes().raw(uint32_t{3}).raw(uint64_t{0}).str("").raw(int8_t{-56}));
  }
  {
    SCOPED_TRACE("Int32Stamped and BoolStamped");
    tamrix_ros::Int32Stamped i;
    i.data = -2;
    expectWire(i, Bytes().raw(uint32_t{0}).raw(uint64_t{0}).str("").raw(int32_t{-2}));
    tamrix_ros::BoolStamped b;
    b.data = 1;
    expectWire(b, Bytes().raw(uint32_t{0}).raw(uint64_t{0}).str("").raw(uint8_t{1}));
  }
  {
    SCOPED_TRACE("RadarTarget");
    tamrix_ros::RadarTarget m;
    m.header.frame_id = "r";
    m.distance = 1.0;
    m.receivedPower = 2.0;
    m.speed = 3.0;
    m.azimuth = 4.0;
    expectWire(m, Bytes().raw(uint32_t{0}).raw(uint64_t{0}).str("r").raw(1.0).raw(2.0).raw(3.0)
                      .raw(4.0));
  }
  {
    SCOPED_TRACE("gps request and response");
    tamrix_ros::gps_decimal_degrees_to_degrees_minutes_seconds::Request req;
    req.decimal_degrees = 0.1f;
    expectWire(req, Bytes().raw(0.1f));
    tamrix_ros::gps_decimal_degrees_to_degrees_minutes_seconds::Response res;
    // The prefix counts bytes, not characters: in UTF-8 the degree sign takes two, so this text
    // has length 7.
    res.degrees_minutes_seconds = "0°6'0\"";
    expectWire(res, Bytes().str("0°6'0\""));
  }
  {
    SCOPED_TRACE("range_finder_get_info response");
    tamrix_ros::range_finder_get_info::Response m;
    m.width = 4;
    m.height = 3;
    m.fov = 0.5;
    m.min_range = 0.1;
    m.max_range = 8.0;
    expectWire(m, Bytes().raw(int32_t{4}).raw(int32_t{3}).raw(0.5).raw(0.1).raw(8.0));
  }
  {
    SCOPED_TRACE("save_image request");
    tamrix_ros::save_image::Request m;
    m.filename = "img.png";
    m.quality = 90;
    expectWire(m, Bytes().str("img.png").raw(int32_t{90}));
  }
  {
    SCOPED_TRACE("mouse_get_state response");
    tamrix_ros::mouse_get_state::Response m;
    // button2 keeps its default 0, giving the distinct bytes 1, 0, 2. The first double follows at
    // offset 3, so the wire form is not the memory layout of an aligned struct.
    m.button1 = 1;
    m.button3 = 2;  // any non-zero byte travels unchanged
    m.value1 = 1.0;
    m.value2 = 2.0;
    m.value3 = 3.0;
    m.value4 = 4.0;
    m.value5 = 5.0;
    expectWire(m, Bytes().raw(uint8_t{1}).raw(uint8_t{0}).raw(uint8_t{2}).raw(1.0).raw(2.0)
                      .raw(3.0).raw(4.0).raw(5.0));
  }
  {
    SCOPED_TRACE("pen_set_ink_color request");
    tamrix_ros::pen_set_ink_color::Request m;
    m.color = -2;
    // Far beyond the range of a 32-bit float, so any narrowing of density would show.
    m.density = 1e300;
    expectWire(m, Bytes().raw(int32_t{-2}).raw(1e300));
  }
  {
    SCOPED_TRACE("get_int and get_string bodies");
    tamrix_ros::get_int::Request q;
    q.query = 7;  // any byte is carried
    expectWire(q, Bytes().raw(uint8_t{7}));
    tamrix_ros::get_int::Response r;
    r.value = -123456;
    expectWire(r, Bytes().raw(int32_t{-123456}));
    tamrix_ros::get_string::Response s;
    s.value = "model";
    expectWire(s, Bytes().str("model"));
  }
}

TEST(WireContract, TruncatedInputIsRefusedNotReadPastTheEnd) {
  tamrix_ros::Float64Stamped m;
  m.header.frame_id = "frame";
  std::vector<uint8_t> buf = serialise(m);
  // The full message is 16 + 5 + 8 = 29 bytes. At 28 the header still decodes, but only 7 bytes
  // remain for the 8-byte data, so the failure comes at the last field.
  buf.resize(buf.size() - 1);
  EXPECT_THROW(deserialise<tamrix_ros::Float64Stamped>(buf), ros::serialization::StreamOverrunException);
}

}  // namespace
