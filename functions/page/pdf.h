// Printing the page to a PDF file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "functions/transport/cdp_conn.h"
#include "functions/support/error.h"

namespace brovik {

struct CdpPdfOpts {
  bool Landscape = false;
  bool PrintBackground = false;
  std::string Paper;  // a name paperSize knows; "" means "letter"
  double Scale = 1;   // 0.1 to 2
};

// The width and height in inches of a paper size named letter, legal,
// tabloid, a3, a4 or a5, in any letter case (in portrait). False for any
// other name.
bool paperSize(std::string_view name, double& width, double& height);

// How much of the document each IO.read asks for.
inline constexpr int64_t kPdfReadChunk = 1 << 20;

// Prints the page with Page.printToPDF and reads the document as a stream
// (IO.read until its end, then IO.close), writing each piece as it comes
// to a temporary file beside outputPath (its missing directories are
// created, 0755). The file (0644) takes its place only once the whole
// document is in: after any failure there is neither the file nor the
// temporary one, and the stream is closed when it was opened.
Status CdpPrintPdf(CDPConn* c, std::string_view outputPath, const CdpPdfOpts& opts);

}  // namespace brovik
