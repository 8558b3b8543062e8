#pragma once

#include <cstdint>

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

}  // namespace fbdraw
