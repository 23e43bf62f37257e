#include "devices/ImageFile.hpp"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
#include <png.h>

namespace tamrix {
namespace detail {

namespace {

enum class Format { None, Png, Jpeg };

Format formatOf(const std::string& filename) {
  auto endsWith = [&](const char* suffix) {
    const std::string s(suffix);
    if (filename.size() < s.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
      char c = filename[filename.size() - s.size() + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != s[i]) return false;
    }
    return true;
  };
  if (endsWith(".png")) return Format::Png;
  if (endsWith(".jpg") || endsWith(".jpeg")) return Format::Jpeg;
  return Format::None;
}

bool writePng(FILE* file, int width, int height, const unsigned char* pixels) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    rows[static_cast<size_t>(y)] = const_cast<png_bytep>(pixels + static_cast<size_t>(y) * width);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// libjpeg ends the process on an error unless its handler jumps out.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }
void jpegQuiet(j_common_ptr) {}

bool writeJpeg(FILE* file, int quality, int width, int height, const unsigned char* pixels) {
  jpeg_compress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpegFail;
  errors.manager.output_message = jpegQuiet;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<size_t>(info.next_scanline) * width);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

int writeGreyImage(const std::string& filename, int quality, int width, int height,
                   const unsigned char* pixels) {
  // A name with a NUL byte would be cut short by the system and write somewhere else.
  if (filename.find('\0') != std::string::npos) return -1;
  const Format format = formatOf(filename);
  if (format == Format::None || quality < 1 || quality > 100) return -1;
  if (width <= 0 || height <= 0 || !pixels) return -1;

  const size_t slash = filename.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : filename.substr(0, slash + 1);
  std::string temp = (slash == std::string::npos ? "./" : dir) + ".tamrix-image-XXXXXX";
  const int fd = ::mkstemp(&temp[0]);
  if (fd < 0) return -1;
  // mkstemp makes the file private; give it the mode a newly created file would have.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    ::close(fd);
    ::unlink(temp.c_str());
    return -1;
  }
  bool written = format == Format::Png ? writePng(file, width, height, pixels)
                                       : writeJpeg(file, quality, width, height, pixels);
  written = std::fflush(file) == 0 && written;
  written = ::fsync(fd) == 0 && written;
  written = std::fclose(file) == 0 && written;
  if (!written || std::rename(temp.c_str(), filename.c_str()) != 0) {
    ::unlink(temp.c_str());
    return -1;
  }
  return 0;
}

}  // namespace detail
}  // namespace tamrix
