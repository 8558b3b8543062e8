#include "fbdraw/display/tile_transpose.h"

#include <cstddef>
#include <cstring>

namespace fbdraw {

void TransposeTilePlain(const std::uint8_t* const* src, std::uint8_t* const* dst) {
  for (int k = 0; k < kTileSide; ++k) {
    for (int i = 0; i < kTileSide; ++i) {
      std::memcpy(dst[k] + 4 * static_cast<std::size_t>(i),
                  src[i] + 4 * static_cast<std::size_t>(k), 4);
    }
  }
}

#if defined(__SSE2__)

void TransposeTile(const std::uint8_t* const* src, std::uint8_t* const* dst, bool stream) {
  // The tile turned in a buffer that stays in the first-level cache, then each row of it
  // written whole: the four 16-byte parts of a destination line one after the other, so
  // that a streamed line leaves the processor as one write.
  alignas(64) std::uint8_t tile[kTileSide][4 * kTileSide];
  for (int i = 0; i < kTileSide; i += 4) {
    for (int k = 0; k < kTileSide; k += 4) {
      std::uint8_t* const rows[4] = {tile[k], tile[k + 1], tile[k + 2], tile[k + 3]};
      Transpose4x4(src + i, 4 * static_cast<std::size_t>(k), rows, 4 * static_cast<std::size_t>(i));
    }
  }
  for (int k = 0; k < kTileSide; ++k) {
    std::uint8_t* out = dst[k];
    const auto* row = reinterpret_cast<const __m128i*>(tile[k]);
    if (stream && (reinterpret_cast<std::uintptr_t>(out) & 15) == 0) {
      auto* line = reinterpret_cast<__m128i*>(out);
      for (int j = 0; j < 4; ++j) _mm_stream_si128(line + j, _mm_load_si128(row + j));
    } else {
      std::memcpy(out, tile[k], sizeof tile[k]);
    }
  }
}

void FillTile(std::uint32_t pixel, std::uint8_t* const* dst, bool stream) {
  const __m128i v = _mm_set1_epi32(static_cast<int>(pixel));
  for (int k = 0; k < kTileSide; ++k) {
    if (stream && (reinterpret_cast<std::uintptr_t>(dst[k]) & 15) == 0) {
      auto* line = reinterpret_cast<__m128i*>(dst[k]);
      for (int j = 0; j < 4; ++j) _mm_stream_si128(line + j, v);
    } else {
      for (int j = 0; j < 4; ++j) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[k]) + j, v);
    }
  }
}

void FinishStreaming() { _mm_sfence(); }

#else

void TransposeTile(const std::uint8_t* const* src, std::uint8_t* const* dst, bool) {
  TransposeTilePlain(src, dst);
}

void FillTile(std::uint32_t pixel, std::uint8_t* const* dst, bool) {
  for (int k = 0; k < kTileSide; ++k) {
    for (int i = 0; i < kTileSide; ++i) std::memcpy(dst[k] + 4 * i, &pixel, 4);
  }
}

void FinishStreaming() {}

#endif

}  // namespace fbdraw
