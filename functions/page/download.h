// Downloading the file a click starts.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "functions/page/element.h"
#include "functions/page/input.h"
#include "functions/transport/cdp_conn.h"
#include "functions/support/error.h"

namespace brovik {

struct DownloadOpts {
  // The directory the file ends up in; it must exist.
  std::string outDir = ".";
  // The limit of the whole: the element's wait, the click, the download's
  // start and its end.
  std::chrono::nanoseconds timeout = std::chrono::seconds(30);
  // Whether a file of that name in outDir is replaced; otherwise the new
  // one gets a name of its own ("report (1).pdf").
  bool overwrite = false;
  // How the element is clicked (its timeout is the one above).
  ClickOpts click{};
};

// The file name a download suggested, made safe to create in a directory
// of the caller's choice: the part after the last / or \, control
// characters left out, leading dots and blanks taken off, at most 200
// bytes (cut on a character's boundary, the extension kept when it is
// short); "download" when nothing is left.
std::string safeFileName(std::string_view suggested);

// The name "stem (n).ext" for the n-th file of that name.
std::string numberedFileName(std::string_view name, int n);

// Clicks the element (as CdpClick does) with the browser told to save
// downloads (Browser.setDownloadBehavior) into a directory of brovik's
// own inside opts.outDir under names of the browser's choosing, waits for
// the download the click starts and for its end, then renames the file
// to its suggested name made safe (safeFileName) in opts.outDir and
// returns that path: the file is whole when it appears there. The
// browser's download behaviour is put back to its default afterwards and
// the directory removed with anything left in it. No download begun by
// the limit fails ("ninguna descarga empezo despues de 30s"), and so does
// one the browser cancelled or could not finish ("la descarga de
// \"a.zip\" fallo: canceled") or one still running at the limit.
Result<std::string> CdpDownload(CDPConn* conn, const Locator& loc, const DownloadOpts& opts);

}  // namespace brovik
