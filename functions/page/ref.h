// Refs: short names of elements that any later process can act on, with
// nothing kept on brovik's side.
//
// A ref is "e" followed by the element's backendNodeId (the browser's own
// id of a DOM node, never given to another node by the renderer that
// made it), a dash and four hex digits: a token of the element's document
// taken from its loader id, which the browser gives each document a frame
// loads (a navigation, a reload or a replaced frame brings a new one).
// The token finds the frame whose document the element was in, and tells
// when that document has gone: an element is only ever looked up in the
// document it was found in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "functions/support/error.h"

namespace brovik {

// The largest backendNodeId: the browser's node ids are int32.
inline constexpr int64_t kMaxRefNode = 2147483647;

struct Ref {
  int64_t node = 0;   // backendNodeId, 1 to kMaxRefNode
  uint16_t doc = 0;   // docToken of the document's loader id
  bool operator==(const Ref&) const = default;
};

// The document token of a loader id: the low 16 bits of its 32-bit
// FNV-1a hash.
uint16_t docToken(std::string_view loaderId);

// "e41-7c2a".
std::string formatRef(const Ref& ref);

// The ref in its text form, or why it is not one ("ref \"x\" no valida:
// ...", a node number out of the browser's range among them), a usage
// error.
Result<Ref> parseRef(std::string_view text);

}  // namespace brovik
