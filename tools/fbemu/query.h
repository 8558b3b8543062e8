#pragma once

#include <string>
#include <vector>

#include "image.h"

namespace fbemu {

// Answers one question about an image, given as words:
//   size                       "W H"
//   pixel X Y                  "rrggbb"
//   colours [X Y W H]          number of distinct colours
//   histogram [X Y W H]        "rrggbb N" lines, most frequent first
//   count RRGGBB [X Y W H]     number of pixels of that colour
//   bbox [RRGGBB [X Y W H]]    "X Y W H" of the pixels that differ from RRGGBB (default
//                              000000), or "none"
//   save FILE.png              writes the image as PNG; answers "saved"
// Rectangles are clipped to the image. False with a message for an unknown or malformed
// question.
bool Answer(const Image& image, const std::vector<std::string>& words, std::string* answer,
            std::string* error);

// Checks "QUESTION OP EXPECTED" where OP is =, !=, <, <=, > or >=; the ordering operators
// compare numbers. Sets *message to a line describing the outcome. False with a message in
// *message when the check is malformed; *passed tells the outcome of a well-formed check.
bool Check(const Image& image, const std::string& check, bool* passed, std::string* message);

}  // namespace fbemu
