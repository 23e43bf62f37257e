/*
 * Loads one font face at a fixed pixel size through FreeType and sets single lines of UTF-8 text
 * on a Canvas. Measuring and drawing share run, so both move the pen by the same kerning and
 * advances. Each glyph load overwrites the face's one glyph slot, so a Font must not be used from
 * two threads at once.
 */
#include "Font.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>
#include <stdexcept>

namespace tamrix_tools {

namespace {

// One code point from UTF-8 at `i`, advancing `i`; a malformed sequence reads as U+FFFD so that
// a bad byte in a robot's name shows instead of swallowing the rest.
char32_t nextCodePoint(const std::string& text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i++);
  if (lead < 0x80) return lead;
  int more = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
  // Leads from 0xF5 up get a count of 2 from the line above, so they need their own test here.
  if (more < 0 || lead >= 0xF5) return 0xFFFD;
  // The mask keeps the lead's payload bits: for C3 A9, 0xC3 & 0x1F is 3, and the loop makes (3 <<
  // 6) | 0x29 = 0xE9.
  char32_t code = lead & (0x3F >> more);
  for (; more > 0; --more) {
    // The offending byte is not consumed, so the next call starts on it: C3 41 reads as U+FFFD,
    // then A.
    if (i >= text.size() || (byte(i) & 0xC0) != 0x80) return 0xFFFD;
    code = (code << 6) | (byte(i++) & 0x3F);
  }
  return code;
}

}  // namespace

Font::Font(const std::string& path, int pixelSize) {
  if (FT_Init_FreeType(&library_) != 0)
    throw std::runtime_error("cannot start FreeType to draw the legend");
  // The destructor does not run when a constructor throws, so each failure from here on releases
  // what was already opened.
  if (FT_New_Face(library_, path.c_str(), 0, &face_) != 0) {
    FT_Done_FreeType(library_);
    throw std::runtime_error(path + ": cannot read this font for the legend");
  }
  if (FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixelSize)) != 0) {
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
    throw std::runtime_error(path + ": cannot size this font to " + std::to_string(pixelSize) +
                             " pixels");
  }
  // FreeType gives these in 64ths of a pixel; adding 63 rounds up, so 950 (14.8 pixels) becomes
  // 15.
  ascent_ = static_cast<int>((face_->size->metrics.ascender + 63) >> 6);
  lineHeight_ = static_cast<int>((face_->size->metrics.height + 63) >> 6);
}

Font::~Font() {
  // The face goes first: closing the library also destroys its faces and would leave face_
  // dangling.
  FT_Done_Face(face_);
  FT_Done_FreeType(library_);
}

int Font::measure(const std::string& text) const { return run(nullptr, 0, 0, text, {}); }

int Font::draw(Canvas& canvas, int x, int baseline, const std::string& text, Color color) const {
  return run(&canvas, x, baseline, text, color);
}

int Font::run(Canvas* canvas, int x, int baseline, const std::string& text, Color color) const {
  FT_UInt previous = 0;
  for (size_t i = 0; i < text.size();) {
    const FT_UInt glyph = FT_Get_Char_Index(face_, nextCodePoint(text, i));
    if (previous != 0 && glyph != 0 && FT_HAS_KERNING(face_)) {
      FT_Vector kerning;
      if (FT_Get_Kerning(face_, previous, glyph, FT_KERNING_DEFAULT, &kerning) == 0)
        x += static_cast<int>(kerning.x >> 6);
    }
    previous = glyph;
    // Measuring skips the rendering, as it needs only the advance. A glyph that fails to load is
    // left out and takes no width.
    if (FT_Load_Glyph(face_, glyph, canvas ? FT_LOAD_RENDER : FT_LOAD_DEFAULT) != 0) continue;
    const FT_GlyphSlot slot = face_->glyph;
    if (canvas) {
      const FT_Bitmap& bitmap = slot->bitmap;
      for (unsigned row = 0; row < bitmap.rows; ++row)
        for (unsigned column = 0; column < bitmap.width; ++column) {
          // Rows are pitch bytes apart, which can be more than the bitmap's width.
          const unsigned char coverage = bitmap.buffer[row * bitmap.pitch + column];
          if (coverage != 0)
            canvas->blend(x + slot->bitmap_left + static_cast<int>(column),
                          baseline - slot->bitmap_top + static_cast<int>(row), color, coverage);
        }
    }
    x += static_cast<int>(slot->advance.x >> 6);
  }
  return x;
}

std::string findFontFile(const std::string& fileName, const std::vector<std::string>& folders) {
  std::string searched;
  for (const std::string& folder : folders) {
    const std::filesystem::path path = std::filesystem::path(folder) / fileName;
    std::error_code error;
    // Folders are tried in order and the first match wins; the error_code overload makes an
    // unreadable folder count as a miss instead of throwing.
    if (std::filesystem::is_regular_file(path, error)) return path.string();
    searched += (searched.empty() ? "" : ", ") + folder;
  }
  throw std::runtime_error("cannot find the font " + fileName + " for the picture's legend (in " +
                           searched + "); install the Debian package fonts-dejavu-core");
}

std::vector<std::string> fontFolders() {
  return {TAMRIX_FONT_DIR, "/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/TTF",
          "/usr/share/fonts/dejavu", "/usr/share/fonts/dejavu-sans-fonts",
          "/usr/local/share/fonts/truetype/dejavu"};
}

}  // namespace tamrix_tools
