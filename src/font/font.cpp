/*
 * Turns font bytes in memory into a ParsedFont with its metrics and its own FreeType library, and
 * opens faces on it. Parse opens a temporary face only to check the format and copy the metrics;
 * NewFace opens a separate one over the same bytes for the caller. A live Face holds a reference
 * to its font, so the library outlasts it.
 */
#include "font/font.h"

#include <fmt/format.h>

#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_TABLES_H

#include <array>
#include <cstring>

namespace font {

std::string FreeTypeErrorText(FT_Error err) {
  if (const char* s = FT_Error_String(err)) return s;
  // FT_Error_String gives null when FreeType is built without its error texts; code 2 then reads
  // "FreeType error 0x02".
  return fmt::format("FreeType error 0x{:02x}", static_cast<unsigned>(err));
}

base::Result<std::shared_ptr<const ParsedFont>> ParsedFont::Parse(
    std::span<const std::uint8_t> data) {
  std::shared_ptr<ParsedFont> font(new ParsedFont(data));
  if (FT_Error err = FT_Init_FreeType(&font->library_)) {
    // Null tells the destructor that there is no library to release.
    font->library_ = nullptr;
    return base::Error::Wrap("parsing font", base::Error(FreeTypeErrorText(err)));
  }
  FT_Face face = nullptr;
  FT_Error err =
      FT_New_Memory_Face(font->library_, data.data(), static_cast<FT_Long>(data.size()), 0, &face);
  // Returning drops the only reference to the font, whose destructor releases the library.
  if (err) return base::Error::Wrap("parsing font", base::Error(FreeTypeErrorText(err)));
  if (!FT_IS_SFNT(face) || !FT_IS_SCALABLE(face)) {
    FT_Done_Face(face);
    return base::Error::Wrap("parsing font", base::Error("not a scalable TrueType font"));
  }
  if (const char* name = FT_Get_Postscript_Name(face)) font->postScriptName_ = name;
  font->unitsPerEM_ = face->units_per_EM;
  if (auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA))) {
    font->ascender_ = hhea->Ascender;
    font->descender_ = hhea->Descender;
  } else {
    font->ascender_ = face->ascender;
    font->descender_ = face->descender;
  }
  // The name string and the hhea table belong to the face, so both are read before this.
  FT_Done_Face(face);
  return std::shared_ptr<const ParsedFont>(std::move(font));
}

ParsedFont::~ParsedFont() {
  if (library_) FT_Done_FreeType(library_);
}

base::Result<Face> ParsedFont::NewFace() const {
  std::lock_guard lock(mu_);
  FT_Face face = nullptr;
  if (FT_Error err = FT_New_Memory_Face(library_, data_.data(), static_cast<FT_Long>(data_.size()),
                                        0, &face)) {
    return base::Error::Wrap("creating face", base::Error(FreeTypeErrorText(err)));
  }
  return Face(shared_from_this(), face);
}

Face::Face(Face&& other) noexcept
    : font_(std::move(other.font_)), face_(std::exchange(other.face_, nullptr)) {}

Face& Face::operator=(Face&& other) noexcept {
  if (this != &other) {
    // Frees the old face under its own font's lock, before font_ is replaced.
    reset();
    font_ = std::move(other.font_);
    face_ = std::exchange(other.face_, nullptr);
  }
  return *this;
}

Face::~Face() { reset(); }

void Face::reset() {
  if (face_) {
    std::lock_guard lock(font_->mu_);
    FT_Done_Face(face_);
    face_ = nullptr;
  }
  // Dropped only after the lock's scope ends: this may be the last reference, and the mutex dies
  // with the font.
  font_.reset();
}

}  // namespace font
