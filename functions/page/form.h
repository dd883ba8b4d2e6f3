// Filling fields and checking boxes, as a user does with the keyboard
// and the mouse, and reading back that it happened.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "functions/page/element.h"
#include "functions/page/input.h"
#include "functions/transport/cdp_conn.h"
#include "functions/support/error.h"

namespace brovik {

// Replaces what the element holds with `text`: once it is shown and
// enabled (waitActionable, up to `timeout`), it must take typed text (an
// <input> of type text, search, url, tel, email, password or number, a
// <textarea> or a contenteditable element, not readonly; otherwise
// "elemento \"#x\" no editable" at once). Its content is selected and
// the text inserted as typing inserts it (Input.insertText: beforeinput
// and input fire); an empty text is a press of Delete on the selection.
// The focus stays in it, as after a user's typing (change fires when it
// leaves later), and it must hold the text ("elemento \"#x\" quedo con
// \"12\" (no \"123\")" when the page or the field changed it: a
// maxlength, a number field given letters). With `submit`, Enter is
// pressed in it after that check (a form sent, a todo added).
Status CdpFill(CDPConn* conn, const Locator& loc, std::string_view text, std::chrono::nanoseconds timeout,
               bool submit = false);

// Checks (want true) or unchecks a checkbox, a radio, or an element with
// role checkbox, radio or switch: once it can be clicked (as click
// waits), it is clicked when its state differs, and then must have the
// state wanted ("elemento \"#x\" sigue sin marcar: la pagina no acepto el
// cambio"). Another element fails ("no es una casilla"), and so does
// unchecking a checked radio, which a click does not undo.
Status CdpSetChecked(CDPConn* conn, const Locator& loc, bool want, const ClickOpts& opts);

// Gives the <input type=file> the locator names these files
// (DOM.setFileInputFiles; the browser fires input and change), once it is
// enabled (waiting up to `timeout`; a hidden file input is fine, pages
// hide theirs behind a button). The paths must be absolute and readable
// (checkUploadFile). Another element fails ("no es un input de
// archivos"), so do several files for an input without multiple; then the
// input must hold exactly those files, each with its size
// (checkTakenFiles). conn may be null.
Status CdpUpload(CDPConn* conn, const Locator& loc, const std::vector<std::string>& files,
                 std::chrono::nanoseconds timeout);

// The absolute path of a file to upload, once it is known to be a
// regular file this process can read and, up to 64 KiB, one that holds
// the bytes its size says (not a file of /proc or /sys); else why not
// ("archivo \"x\": no such file or directory").
Result<std::string> checkUploadFile(std::string_view path);

// Whether `taken`, the [name, size] pairs an input read back, are the
// files given (absolute paths), in order, each with the size the file has
// now; else what differs ("el input ... tomo \"a.txt\" con 0 bytes, no
// los 12 del archivo"; a file gone since: "archivo ...: no such file or
// directory (el navegador no pudo leerlo)"). `input` names the input.
Status checkTakenFiles(const JsonValue& taken, const std::vector<std::string>& files, std::string_view input);

}  // namespace brovik
