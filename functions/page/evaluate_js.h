// What the evaluate family reads in the page.
#pragma once

#include <string_view>

namespace brovik {

// The serialised HTML of the whole document (without its doctype).
inline constexpr std::string_view kDocumentHTML = "document.documentElement.outerHTML";

// The same after the doctype as the document has it ("<!DOCTYPE html>")
// and a line break, so that the page opens again in the same mode; a
// document without one (quirks mode) gives its HTML alone.
inline constexpr std::string_view kDocumentWithDoctype =
    R"JS((document.doctype ? new XMLSerializer().serializeToString(document.doctype) + "\n" : "") +
document.documentElement.outerHTML)JS";

// function(): the page's JSON text of the value the function is called
// on; undefined when JSON.stringify gives nothing. Strict, so that a
// primitive `this` is not boxed.
inline constexpr std::string_view kJsonOfThis = R"JS(function() {
  "use strict";
  return JSON.stringify(this);
})JS";

}  // namespace brovik
