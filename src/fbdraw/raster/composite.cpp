#include "fbdraw/raster/composite.h"

#include <cstring>
#include <cwchar>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fbdraw {
namespace {

void CompositeRowScalar(std::uint8_t* d, const std::uint8_t* coverage, int n, RGBA colour) {
  if (colour.A != 255) {
    const CompositeSource src(colour);
    for (int i = 0; i < n; ++i) CompositePixel(d + 4 * i, src, coverage[i]);
    return;
  }
  for (int i = 0; i < n; ++i, d += 4) {
    const std::uint8_t m = coverage[i];
    if (m == 0) continue;
    if (m == 255) {
      std::memcpy(d, &colour, 4);
      continue;
    }
    d[0] = CompositeOpaqueComponent(d[0], colour.R, m);
    d[1] = CompositeOpaqueComponent(d[1], colour.G, m);
    d[2] = CompositeOpaqueComponent(d[2], colour.B, m);
    d[3] = CompositeOpaqueComponent(d[3], 255, m);
  }
}

#if defined(__SSE2__)

// An opaque colour composited four pixels at a time.
class OpaqueBlender {
 public:
  explicit OpaqueBlender(RGBA colour) {
    std::uint32_t packed;
    std::memcpy(&packed, &colour, 4);
    colour4_ = _mm_set1_epi32(static_cast<int>(packed));
    c_ = _mm_unpacklo_epi8(colour4_, _mm_setzero_si128());
  }

  void Row(std::uint8_t* d, const std::uint8_t* coverage, int n) const {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
      std::uint32_t m4;
      std::memcpy(&m4, coverage + i, 4);
      if (m4 == 0) continue;
      auto* p = reinterpret_cast<__m128i*>(d + 4 * i);
      if (m4 == 0xFFFFFFFFu) {
        _mm_storeu_si128(p, colour4_);
      } else {
        _mm_storeu_si128(p, blend(_mm_loadu_si128(p), m4));
      }
    }
    if (i < n) tail(d + 4 * i, coverage + i, n - i);
  }

  // The same, taking each group of four pixels that all equal the tile's background from
  // the tile row (which holds the same bytes there, zero and full coverage included).
  void Row(std::uint8_t* d, const std::uint8_t* coverage, int n, const std::uint8_t* tileRow,
           __m128i background4) const {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
      auto* p = reinterpret_cast<__m128i*>(d + 4 * i);
      const __m128i px = _mm_loadu_si128(p);
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(px, background4)) == 0xFFFF) {
        _mm_storeu_si128(p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(tileRow + 4 * i)));
        continue;
      }
      std::uint32_t m4;
      std::memcpy(&m4, coverage + i, 4);
      if (m4 == 0) continue;
      _mm_storeu_si128(p, m4 == 0xFFFFFFFFu ? colour4_ : blend(px, m4));
    }
    if (i < n) tail(d + 4 * i, coverage + i, n - i);
  }

 private:
  // Two pixels as eight 16-bit components: z = d * (255 - m) + c * m, then 257 * z / 65280,
  // which equals (z + z * 514 / 65536, saturated to 16 bits) / 256 for every z up to 65025.
  __m128i half(__m128i d, __m128i m) const {
    const __m128i z = _mm_add_epi16(_mm_mullo_epi16(d, _mm_sub_epi16(_mm_set1_epi16(255), m)),
                                    _mm_mullo_epi16(c_, m));
    const __m128i q = _mm_mulhi_epu16(z, _mm_set1_epi16(514));
    return _mm_srli_epi16(_mm_adds_epu16(z, q), 8);
  }

  // Four pixels under four coverage bytes (the first pixel's in the lowest byte). Zero
  // coverage leaves a pixel exactly as it was.
  __m128i blend(__m128i px, std::uint32_t m4) const {
    const __m128i zero = _mm_setzero_si128();
    __m128i m = _mm_cvtsi32_si128(static_cast<int>(m4));
    m = _mm_unpacklo_epi8(m, m);
    m = _mm_unpacklo_epi16(m, m);  // each coverage byte once per component
    const __m128i lo = half(_mm_unpacklo_epi8(px, zero), _mm_unpacklo_epi8(m, zero));
    const __m128i hi = half(_mm_unpackhi_epi8(px, zero), _mm_unpackhi_epi8(m, zero));
    return _mm_packus_epi16(lo, hi);
  }

  // The last one to three pixels of a row, loaded and stored one by one, so that nothing
  // beyond the row is touched.
  void tail(std::uint8_t* q, const std::uint8_t* coverage, int rest) const {
    std::uint32_t m4 = 0, p[3] = {0, 0, 0};
    for (int k = 0; k < rest; ++k) {
      m4 |= std::uint32_t{coverage[k]} << (8 * k);
      std::memcpy(&p[k], q + 4 * k, 4);
    }
    __m128i out = blend(
        _mm_set_epi32(0, static_cast<int>(p[2]), static_cast<int>(p[1]), static_cast<int>(p[0])),
        m4);
    for (int k = 0; k < rest; ++k) {
      const auto v = static_cast<std::uint32_t>(_mm_cvtsi128_si32(out));
      std::memcpy(q + 4 * k, &v, 4);
      out = _mm_srli_si128(out, 4);
    }
  }

  __m128i colour4_;
  __m128i c_;
};

#endif

}  // namespace

void CompositeRect(std::uint8_t* dst, std::size_t dstStride, const std::uint8_t* coverage,
                   std::size_t coverageStride, int width, int height, RGBA colour,
                   const CompositeTile* tile) {
#if defined(__SSE2__)
  if (colour.A == 255) {
    const OpaqueBlender blender(colour);
    if (tile != nullptr) {
      std::uint32_t packed;
      std::memcpy(&packed, &tile->background, 4);
      const __m128i background4 = _mm_set1_epi32(static_cast<int>(packed));
      const std::uint8_t* tileRow = tile->pixels;
      for (int y = 0; y < height; ++y, dst += dstStride, coverage += coverageStride) {
        blender.Row(dst, coverage, width, tileRow, background4);
        tileRow += tile->stride;
      }
      return;
    }
    for (int y = 0; y < height; ++y, dst += dstStride, coverage += coverageStride) {
      blender.Row(dst, coverage, width);
    }
    return;
  }
#endif
  (void)tile;  // the scalar path computes every pixel
  for (int y = 0; y < height; ++y, dst += dstStride, coverage += coverageStride) {
    CompositeRowScalar(dst, coverage, width, colour);
  }
}

void FillPixels(std::uint8_t* dst, int n, RGBA colour) {
  if (n <= 0) return;
  std::uint32_t packed;
  std::memcpy(&packed, &colour, 4);
  if constexpr (sizeof(wchar_t) == 4) {
    // The C library's 32-bit fill writes as fast as memset.
    wchar_t w;
    std::memcpy(&w, &packed, 4);
    std::wmemset(reinterpret_cast<wchar_t*>(dst), w, static_cast<std::size_t>(n));
  } else {
    for (int i = 0; i < n; ++i) std::memcpy(dst + 4 * i, &packed, 4);
  }
}

}  // namespace fbdraw
