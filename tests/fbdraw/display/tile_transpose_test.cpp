// The tile transpose behind turned whole frames, the vector path and the plain one alike:
// pixel k of source row i lands at pixel i of destination row k, whatever the rows'
// alignment, streamed or not, and nothing around the destination tile is touched.
#include "fbdraw/display/tile_transpose.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace fbdraw {
namespace {

TEST(TileTranspose, EachPixelLandsTurned) {
  constexpr std::size_t kRow = 4 * kTileSide;
  struct Case {
    const char* name;
    std::size_t srcStride, dstStride, dstOffset;
    bool stream;
  };
  const Case cases[] = {
      {"lines aligned, streamed", 4 * 37, 4 * 48, 0, true},
      {"16-byte aligned, streamed", 4 * 37, 4 * 44, 16, true},
      {"4-byte aligned, streamed", 4 * 37, 4 * 41, 4, true},
      {"rows of mixed alignment, streamed", 4 * 37 + 2, 4 * 40 + 6, 2, true},
      {"not streamed", 4 * 17, 4 * 41, 12, false},
  };
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> source(c.srcStride * kTileSide + 3);
    for (std::uint8_t& b : source) b = static_cast<std::uint8_t>(rng());
    std::array<const std::uint8_t*, kTileSide> src{};
    for (int i = 0; i < kTileSide; ++i) src[i] = source.data() + 1 + c.srcStride * i;

    // A 64-byte aligned base, so that the offsets give the alignment named.
    const std::size_t bytes = c.dstStride * kTileSide + 128;
    std::vector<std::uint8_t> plainDst(bytes, 0xEE), fastDst(bytes, 0xEE);
    const auto aligned = [&](std::vector<std::uint8_t>& v) {
      const auto at = reinterpret_cast<std::uintptr_t>(v.data());
      return v.data() + (64 - at % 64) % 64 + c.dstOffset;
    };
    std::array<std::uint8_t*, kTileSide> plain{}, fast{};
    for (int k = 0; k < kTileSide; ++k) {
      plain[k] = aligned(plainDst) + c.dstStride * k;
      fast[k] = aligned(fastDst) + c.dstStride * k;
    }
    TransposeTilePlain(src.data(), plain.data());
    TransposeTile(src.data(), fast.data(), c.stream);
    FinishStreaming();
    for (int k = 0; k < kTileSide; ++k) {
      for (int i = 0; i < kTileSide; ++i) {
        ASSERT_EQ(std::memcmp(plain[k] + 4 * i, src[i] + 4 * k, 4), 0) << "plain " << k << "," << i;
      }
    }
    for (int k = 0; k < kTileSide; ++k) {
      EXPECT_EQ(std::memcmp(plain[k], fast[k], kRow), 0) << "row " << k;
    }
    // Only the tile's rows were written.
    std::size_t touched = 0;
    for (std::uint8_t b : fastDst) touched += b != 0xEE;
    EXPECT_LE(touched, kRow * kTileSide);
  }
}

// A filled tile: the pixel in each of the tile's row pixels, whatever the alignment, and
// nothing else touched.
TEST(TileTranspose, FillWritesThePixelToEachRow) {
  constexpr std::uint32_t kPixel = 0x80C01020;
  for (const std::size_t offset : {0, 4, 16, 6}) {
    for (const bool stream : {true, false}) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << (stream ? ", streamed" : ""));
      constexpr std::size_t kStride = 4 * 40;
      std::vector<std::uint8_t> memory(kStride * kTileSide + 128, 0xEE);
      const auto at = reinterpret_cast<std::uintptr_t>(memory.data());
      std::uint8_t* base = memory.data() + (64 - at % 64) % 64 + offset;
      std::array<std::uint8_t*, kTileSide> dst{};
      for (int k = 0; k < kTileSide; ++k) dst[k] = base + kStride * k;
      FillTile(kPixel, dst.data(), stream);
      FinishStreaming();
      std::size_t touched = 0;
      for (std::uint8_t b : memory) touched += b != 0xEE;
      EXPECT_EQ(touched, 4u * kTileSide * kTileSide);
      for (int k = 0; k < kTileSide; ++k) {
        for (int i = 0; i < kTileSide; ++i) {
          std::uint32_t got = 0;
          std::memcpy(&got, dst[k] + 4 * i, 4);
          ASSERT_EQ(got, kPixel) << k << "," << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace fbdraw
