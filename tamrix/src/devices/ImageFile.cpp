/*
 * Saves a grey picture as PNG or JPEG so that the target name is only given to a finished file.
 * writeGreyImage() checks its arguments, opens the base directory, resolves the target's folder
 * beneath it, and from then on works relative to that folder's descriptor. The encoder writes into
 * a temporary file, which is flushed, synced, closed and renamed over the target. Both encoders
 * turn their library's error jumps into a false return, and a failed write or rename leads to
 * unlinking the temporary file.
 */
#include "devices/ImageFile.hpp"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <jpeglib.h>
#include <png.h>

namespace tamrix {
namespace detail {

namespace {

enum class Format { None, Png, Jpeg };

// Closes the descriptor on every return path. Copying is off because two owners would close the
// same number twice.
struct Fd {
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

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
    // Reached when either allocation failed; libpng accepts a null png here.
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Built before setjmp(): if the vector were created after the jump point, an error jump would
  // skip its destructor, which is undefined behaviour in C++.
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
  // Must stay the first member: jpegFail() gets a pointer to this manager and casts it back to the
  // whole JpegErrors.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }
void jpegQuiet(j_common_ptr) {}

bool writeJpeg(FILE* file, int quality, int width, int height, const unsigned char* pixels) {
  jpeg_compress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  // Replaced after jpeg_std_error(), which fills in the default handlers, and before the first
  // call that can report an error.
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
  // Picks defaults from in_color_space, so it comes after that field is set, and before
  // jpeg_set_quality(), whose tables it would otherwise reset.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  // jpeg_write_scanlines() advances next_scanline, which ends the loop.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<size_t>(info.next_scanline) * width);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

int writeGreyImage(const std::string& directory, const std::string& filename, int quality,
                   int width, int height, const unsigned char* pixels) {
  // A name with a NUL byte would be cut short by the system and write somewhere else.
  if (filename.find('\0') != std::string::npos || directory.find('\0') != std::string::npos)
    return -1;
  const Format format = formatOf(filename);
  if (format == Format::None || quality < 1 || quality > 100) return -1;
  if (width <= 0 || height <= 0 || !pixels) return -1;

  const std::string base = directory.empty() ? "." : directory;
  const Fd root(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) return -1;
  std::string relative = filename;
  if (!relative.empty() && relative[0] == '/') {
    // An absolute name is taken only when it names a place under the directory.
    char* real = ::realpath(base.c_str(), nullptr);
    // The trailing slash keeps siblings out: for /data/img the prefix is /data/img/, which
    // /data/img2/a.png does not match.
    const std::string prefix = real ? std::string(real) + (std::string(real) == "/" ? "" : "/") : "";
    std::free(real);
    if (prefix.empty() || relative.compare(0, prefix.size(), prefix) != 0) return -1;
    relative = relative.substr(prefix.size());
  }
  const size_t slash = relative.find_last_of('/');
  // For a/b/c.png the parent is a/b/ and the leaf c.png; a bare c.png has the parent ".".
  const std::string parentName = slash == std::string::npos ? "." : relative.substr(0, slash + 1);
  const std::string leaf = slash == std::string::npos ? relative : relative.substr(slash + 1);
  // The kernel resolves the folder without leaving the directory: "..", absolute symlinks and
  // symlinks that point outside fail, and no rename between a check and the write can escape.
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const Fd parent(static_cast<int>(
      ::syscall(SYS_openat2, root.fd, parentName.c_str(), &how, sizeof how)));
  if (parent.fd < 0) return -1;

  // The picture goes to a new file beside the target (created with the process's umask), then
  // replaces it in one rename; an existing link named like the target is replaced, not followed.
  std::string temp;
  int fd = -1;
  std::random_device random;
  // O_EXCL makes the open fail if the name is taken, so only EEXIST is worth another random name;
  // after 16 tries the call gives up.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, ".tamrix-image-%08x%08x", random(), random());
    temp = name;
    fd = ::openat(parent.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0666);
    if (fd < 0 && errno != EEXIST) return -1;
  }
  if (fd < 0) return -1;
  FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    ::close(fd);
    ::unlinkat(parent.fd, temp.c_str(), 0);
    return -1;
  }
  bool written = format == Format::Png ? writePng(file, width, height, pixels)
                                       : writeJpeg(file, quality, width, height, pixels);
  // fflush() hands the buffered bytes to the kernel before fsync() sends them to the disk. Each
  // call stands left of && so that it runs even after an earlier failure; otherwise fclose() could
  // be skipped and the stream would leak.
  written = std::fflush(file) == 0 && written;
  written = ::fsync(fd) == 0 && written;
  written = std::fclose(file) == 0 && written;
  if (!written || ::renameat(parent.fd, temp.c_str(), parent.fd, leaf.c_str()) != 0) {
    ::unlinkat(parent.fd, temp.c_str(), 0);
    return -1;
  }
  return 0;
}

}  // namespace detail
}  // namespace tamrix
