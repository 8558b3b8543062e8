#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace fbdraw {

// The side of the square of pixels (four bytes each) TransposeTile turns: 16 pixels are 64
// bytes, a cache line, so that each row it writes is one whole line where it is aligned.
inline constexpr int kTileSide = 16;

// Copies a tile of kTileSide x kTileSide pixels transposed: pixel k of source row i (which
// starts at src[i]) goes to pixel i of destination row k (at dst[k]). Rows need no
// alignment. With stream set, destination rows that lie on 16-byte boundaries are written
// past the processor's caches (they are not read again soon: video memory), and
// FinishStreaming must follow before anything else relies on them. Four 4 x 4 blocks at a
// time with SSE2 where the target has it, the plain copy otherwise.
void TransposeTile(const std::uint8_t* const* src, std::uint8_t* const* dst, bool stream);
// The same, a pixel at a time on any target (what TransposeTile does without SSE2).
void TransposeTilePlain(const std::uint8_t* const* src, std::uint8_t* const* dst);
// Writes pixel (four bytes, as in memory) kTileSide times to each destination row, as
// TransposeTile writes its rows.
void FillTile(std::uint32_t pixel, std::uint8_t* const* dst, bool stream);
// Orders the streamed writes before the writes and calls that follow.
void FinishStreaming();

#if defined(__SSE2__)
// Transposes 4 x 4 pixels (four bytes each): pixel j of source row i (at src[i] + from)
// goes to pixel i of destination row j (at dst[j] + to). No alignment is needed.
inline void Transpose4x4(const std::uint8_t* const* src, std::size_t from, std::uint8_t* const* dst,
                         std::size_t to) {
  const auto load = [from](const std::uint8_t* p) {
    return _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from)));
  };
  const auto store = [to](std::uint8_t* p, __m128 v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + to), _mm_castps_si128(v));
  };
  __m128 a = load(src[0]), b = load(src[1]), c = load(src[2]), d = load(src[3]);
  _MM_TRANSPOSE4_PS(a, b, c, d);
  store(dst[0], a);
  store(dst[1], b);
  store(dst[2], c);
  store(dst[3], d);
}
#endif

}  // namespace fbdraw
