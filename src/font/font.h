#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "base/result.h"
#include "font/font_family.h"

namespace font {

class Face;

// One parsed TrueType file. Immutable after parsing and shared by reference; it refers to
// the embedded bytes, which live for the whole program. Each parsed font has a FreeType
// library of its own, so fonts never share FreeType state; faces made from one font share
// its library, and creating or destroying them is serialised on the font's lock, which is
// all FreeType asks of a library used from several threads.
class ParsedFont : public std::enable_shared_from_this<ParsedFont> {
 public:
  ~ParsedFont();
  ParsedFont(const ParsedFont&) = delete;
  ParsedFont& operator=(const ParsedFont&) = delete;

  // Parses a TrueType file held in memory that outlives the result. Errors: "parsing
  // font: <FreeType's error text>".
  static base::Result<std::shared_ptr<const ParsedFont>> Parse(std::span<const std::uint8_t> data);

  std::span<const std::uint8_t> Data() const { return data_; }
  const std::string& PostScriptName() const { return postScriptName_; }
  int UnitsPerEM() const { return unitsPerEM_; }
  // Horizontal header ascender and descender, in font units.
  int Ascender() const { return ascender_; }
  int Descender() const { return descender_; }

  // A new FreeType face of this font, unsized, for use by one thread at a time.
  base::Result<Face> NewFace() const;

 private:
  friend class Face;
  explicit ParsedFont(std::span<const std::uint8_t> data) : data_(data) {}

  std::span<const std::uint8_t> data_;
  std::string postScriptName_;
  int unitsPerEM_ = 0;
  int ascender_ = 0;
  int descender_ = 0;
  mutable std::mutex mu_;  // guards library_ (face creation and destruction)
  FT_Library library_ = nullptr;
};

// A FreeType face made from a parsed font; keeps the font alive. Used by one thread at a
// time. Movable, not copyable.
class Face {
 public:
  Face(Face&& other) noexcept;
  Face& operator=(Face&& other) noexcept;
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  ~Face();

  FT_Face get() const { return face_; }
  const ParsedFont& Font() const { return *font_; }

 private:
  friend class ParsedFont;
  Face(std::shared_ptr<const ParsedFont> font, FT_Face face)
      : font_(std::move(font)), face_(face) {}
  void reset();

  std::shared_ptr<const ParsedFont> font_;
  FT_Face face_ = nullptr;
};

// Selects a face of the embedded catalogue and parses it afresh. Errors, checked in this
// order: "unsupported font family: %s", "unsupported weight %s for IBM Plex Mono" / "...
// for Source Code Pro", "font data not found for %s %s italic=%v", "parsing font: %w".
// Safe to call from any number of threads at once.
base::Result<std::shared_ptr<const ParsedFont>> LoadFont(const FontFamily& family,
                                                         const FontWeight& weight, Slant slant);

// The proportional face measured when a family's regular face cannot be loaded.
std::span<const std::uint8_t> FallbackFontData();

// One row of the catalogue.
struct CatalogueEntry {
  const char* family;
  const char* weight;
  bool italic;
  const char* array;           // package-level name of the embedded array
  const char* postScriptName;  // the face's own name
  std::span<const std::uint8_t> data;
};

// Every row, in catalogue order (cmake/Fonts.cmake lists them).
std::span<const CatalogueEntry> Catalogue();

// FreeType's text for an error code ("FreeType error 0x%02x" where it has none).
std::string FreeTypeErrorText(FT_Error err);

}  // namespace font
