// Text for the pictures' legends, rendered with FreeType from a TrueType file, anti-aliased.
// The same text in the same font file gives the same pixels, so pictures stay reproducible.
#pragma once

#include <string>
#include <vector>

#include "Canvas.hpp"

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace tamrix_tools {

class Font {
 public:
  // Loads the face in `path` at `pixelSize` pixels per em; throws std::runtime_error naming
  // the file when FreeType cannot read it.
  Font(const std::string& path, int pixelSize);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  int ascent() const { return ascent_; }          // pixels above the baseline
  int lineHeight() const { return lineHeight_; }  // pixels from one baseline to the next
  // Advance width of UTF-8 `text` in pixels.
  int measure(const std::string& text) const;
  // Draws UTF-8 `text` from `x` with its baseline on `baseline`, blended over what is there;
  // returns the x where the next text would start.
  int draw(Canvas& canvas, int x, int baseline, const std::string& text, Color color) const;

 private:
  // Advances `x` glyph by glyph, drawing when `canvas` is not null.
  int run(Canvas* canvas, int x, int baseline, const std::string& text, Color color) const;

  FT_LibraryRec_* library_ = nullptr;
  FT_FaceRec_* face_ = nullptr;
  int ascent_ = 0;
  int lineHeight_ = 0;
};

// The first folder of `folders` that holds `fileName`, joined with it. Throws
// std::runtime_error naming the file, the folders searched and the Debian package that
// provides the legend's typeface (fonts-dejavu-core) when none does.
std::string findFontFile(const std::string& fileName, const std::vector<std::string>& folders);

// Where the legend's DejaVu faces are looked for: the folder found when the tools were built,
// then the usual places of Debian and other distributions.
std::vector<std::string> fontFolders();

}  // namespace tamrix_tools
