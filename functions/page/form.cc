// Filling fields and checking boxes.

#include "functions/page/form.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "functions/page/element_js.h"
#include "functions/page/form_js.h"
#include "functions/page/keys.h"
#include "functions/support/quote.h"

namespace brovik {

// Fills fields, sets boxes and uploads files over CDP, then reads the element back, so that a
// change the page refused becomes an error. Each action waits for its element with waitActionable,
// questions it with small scripts, sends the input and checks the outcome. checkUploadFile() vets
// a file and resolves its path, but CdpUpload does not call it and sends the paths unchanged;
// checkTakenFiles() is the closing check of an upload.
Status CdpFill(CDPConn* conn, const Locator& loc, std::string_view text, std::chrono::nanoseconds timeout,
               bool submit) {
  if (!conn) return fail("cdp fill: conexion nula");
  PageWorld world(conn);
  // The field is focused and its text selected in the call that finds it
  // ready.
  auto target = waitActionable(world, loc, Checks{.scroll = true, .enabled = true, .then = kFillStart}, timeout,
                               "rellenar");
  if (!target) return fail("cdp fill: ", target.error());
  // A view into target->then, so target has to stay alive and unchanged while it is used.
  std::string_view started = target->then.root.asString();
  if (started == "not-editable") return fail(fmt::format("cdp fill: elemento {} no editable", loc.name));
  if (started != "ok") return fail(fmt::format("cdp fill: respuesta inesperada {}", quote(started)));
  // The old text is selected by now, so Delete clears the field, while inserted text takes the
  // selection's place.
  if (text.empty()) {
    auto del = parseKeyCombo("Delete");
    if (!del) return fail("cdp fill: ", del.error());
    if (auto st = CdpPressKey(conn, *del); !st) return fail("cdp fill: ", st.error());
  } else {
    JsonValue params = JsonValue::object({{"text", JsonValue::string(text)}});
    if (auto r = conn->sendCDP("Input.insertText", &params); !r) return fail("cdp fill: insertText: ", r.error());
  }
  auto ended = world.callValueOn(target->element, kFillEnd, {JsonValue::string(text)});
  if (!ended) return fail(fmt::format("cdp fill: comprobar {}: ", loc.name), ended.error());
  // An answer without "ok" counts as a failure, just as a false one does.
  if (const JsonValue* ok = ended->root.find("ok"); !ok || !ok->asBool()) {
    return fail(fmt::format("cdp fill: elemento {} quedo con {} (no {})", loc.name,
                            quote(jsonStr(&ended->root, "value")), quote(text)));
  }
  // Enter is pressed only after the content has been confirmed, so a field left with the wrong
  // text is not submitted.
  if (submit) {
    auto enter = parseKeyCombo("Enter");
    if (!enter) return fail("cdp fill: ", enter.error());
    if (auto st = CdpPressKey(conn, *enter); !st) return fail("cdp fill: ", st.error());
  }
  return {};
}

namespace {

// The box's state: "on", "off" or "none", and whether it is a radio.
struct BoxState {
  std::string s;
  bool radio = false;
};

Result<BoxState> boxState(PageWorld& world, const ElementHandle& element, bool settle) {
  auto answer = world.callValueOn(element, kCheckedState, {JsonValue::boolean(settle)});
  if (!answer) return std::unexpected(answer.error());
  const JsonValue* radio = answer->root.find("radio");
  // A missing "radio" reads as false; only a failed call is an error.
  return BoxState{std::string(jsonStr(&answer->root, "s")), radio && radio->asBool()};
}

}  // namespace

// Clicks at most once, and only when the state differs from want, so repeating the call on a box
// that is already right does nothing. The result is judged by the state read after the click, not
// by the click having been sent.
Status CdpSetChecked(CDPConn* conn, const Locator& loc, bool want, const ClickOpts& opts) {
  const std::string prefix = want ? "cdp check: " : "cdp uncheck: ";
  if (!conn) return fail(fmt::format("{}conexion nula", prefix));
  PageWorld world(conn);
  auto target = waitActionable(world, loc, clickChecks(), opts.timeout, "obtener coordenadas de");
  if (!target) return fail(prefix, target.error());
  auto readFailed = [&](const Error& e) { return fail(fmt::format("{}leer el estado de {}: ", prefix, loc.name), e); };
  auto before = boxState(world, target->element, false);
  if (!before) return readFailed(before.error());
  if (before->s == "none") {
    return fail(fmt::format("{}elemento {} no es una casilla (checkbox, radio o switch)", prefix, loc.name));
  }
  // Any state but "on" counts as off from here on; "none" has been refused above. An "off" box
  // with want false returns here without a click.
  if ((before->s == "on") == want) return {};
  if (!want && before->radio) {
    return fail(fmt::format("{}elemento {} es un radio: un click no lo desmarca", prefix, loc.name));
  }
  // Where a ref's element stands, for a page that draws the box anew in
  // its place (a selector is simply looked for again).
  Result<JsonDoc> place;
  // The place has to be read before the click, because afterwards the element may no longer be in
  // the document to tell it.
  if (loc.single) {
    place = world.callValueOn(target->element, kPlaceOf, {});
    if (!place) return readFailed(place.error());
  }
  if (auto st = pressAt(conn, target->at, opts); !st) return fail(prefix, st.error());
  // The state is read after the page's next frame, from the box clicked
  // while it is in the document; when the page replaced it, from what
  // the selector names now, or for a ref the element at its place.
  auto after = boxState(world, target->element, true);
  // A click can replace the document the box lived in. That error is let through to the new search
  // below; any other ends the call.
  if (!after && !documentGone(after.error())) return readFailed(after.error());
  auto here = world.callValueOn(target->element, kInDocument, {});
  if (!here && !documentGone(here.error())) return readFailed(here.error());
  // The order matters: here is dereferenced only once both reads are known to have succeeded. If
  // either was lost with its document, or the box has left the document, the old element's state
  // no longer counts.
  if (!after || !here || here->root.asString() != "ok") {
    // place was filled under the same loc.single condition, so it holds an answer whenever it is
    // used here.
    auto now = loc.single ? target->element.world->callElement(kAtPlace, {place->root}, std::nullopt)
                          : loc.find(world, std::nullopt);
    if (!now) return readFailed(now.error());
    if (!*now) return fail(fmt::format("{}elemento {} desaparecio tras el click", prefix, loc.name));
    after = boxState(world, **now, false);
    if (!after) return readFailed(after.error());
  }
  if ((after->s == "on") != want) {
    return fail(fmt::format("{}elemento {} {}: la pagina no acepto el cambio", prefix, loc.name,
                            want ? "sigue sin marcar" : "sigue marcado"));
  }
  return {};
}

namespace {

// Files up to this size are read whole by checkUploadFile, to see that
// they hold what the system says they do.
constexpr off_t kReadBackSize = 64 << 10;

}  // namespace

// Gives the absolute path with symbolic links resolved. The file must be regular, must open for
// reading by this process and, when small, must hold as many bytes as its size says.
Result<std::string> checkUploadFile(std::string_view path) {
  std::string p(path);
  auto refuse = [&](int err) { return fail(fmt::format("archivo {}: {}", quote(path), errnoError(err).message())); };
  // With a null buffer realpath allocates the result, which is freed once it is copied into abs.
  char* real = ::realpath(p.c_str(), nullptr);
  if (!real) return refuse(errno);
  std::string abs(real);
  std::free(real);
  struct stat st {};
  if (::stat(abs.c_str(), &st) != 0) return refuse(errno);
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("archivo {}: no es un archivo regular", quote(path)));
  int fd = ::open(abs.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return refuse(errno);
  // The files of /proc and /sys say they hold 0 or 4096 bytes whatever
  // they hold: the browser would send that many, or nothing.
  if (st.st_size <= kReadBackSize) {
    char buf[4096];
    off_t got = 0;
    // Stops at the end of the file or once past the limit, so a file that goes on yielding data
    // cannot hold the loop. With full buffers, 16 reads reach 65536, which is still within the
    // limit, and a 17th gives 69632 and ends it. An interrupted read is tried again.
    for (ssize_t n; got <= kReadBackSize && (n = ::read(fd, buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Saved first, because close may change errno.
        int err = errno;
        ::close(fd);
        return refuse(err);
      }
      got += n;
    }
    // A file that says 0 bytes but yields 1200 is refused here; a truly empty one compares 0 with
    // 0 and passes.
    if (got != st.st_size) {
      ::close(fd);
      // Past the limit the reading stopped early, so got is not the full size and no number is
      // given.
      const std::string holds = got > kReadBackSize ? "mas" : fmt::format("{}", got);
      return fail(fmt::format("archivo {}: dice ocupar {} bytes y tiene {} (un archivo de /proc o /sys no se sube)",
                              quote(path), st.st_size, holds));
    }
  }
  ::close(fd);
  return abs;
}

Status checkTakenFiles(const JsonValue& taken, const std::vector<std::string>& files, std::string_view input) {
  const bool list = taken.isArray();
  // An answer that is not a list counts as no files, which agrees only with an empty files.
  const size_t n = list ? taken.asArray().size() : 0;
  if (n != files.size()) {
    return fail(fmt::format("el input {} tomo {} archivos, no {}", input, n, files.size()));
  }
  for (size_t i = 0; i < n; i++) {
    const std::string& f = files[i];
    // For "/a/b.txt" this is "b.txt". Without a slash, rfind gives npos, adding 1 wraps to 0, and
    // the whole name is kept.
    const std::string_view base = std::string_view(f).substr(f.rfind('/') + 1);
    const JsonValue& t = taken.asArray()[i];
    const bool pair = t.isArray() && t.asArray().size() == 2 && t.asArray()[0].isString() && t.asArray()[1].isNumber();
    // A malformed entry gets an empty name and so fails the comparison with a non-empty base,
    // before its size would be read.
    const std::string_view name = pair ? t.asArray()[0].asString() : std::string_view();
    if (name != base) return fail(fmt::format("el input {} tomo {} en lugar de {}", input, quote(name), quote(base)));
    struct stat st {};
    if (::stat(f.c_str(), &st) != 0) {
      return fail(fmt::format("archivo {}: {} (el navegador no pudo leerlo)", quote(f), errnoError(errno).message()));
    }
    const double size = t.asArray()[1].asNumber();
    // The page's number is a double, so the file's size is converted to match; whole numbers up to
    // 2^53 convert exactly.
    if (size != static_cast<double>(st.st_size)) {
      return fail(fmt::format("el input {} tomo {} con {} bytes, no los {} del archivo", input, quote(base),
                              static_cast<int64_t>(size), st.st_size));
    }
  }
  return {};
}

Status CdpUpload(CDPConn* conn, const Locator& loc, const std::vector<std::string>& files,
                 std::chrono::nanoseconds timeout) {
  if (!conn) return fail("cdp upload: conexion nula");
  PageWorld world(conn);
  // Visibility is not required, since pages often hide the file input behind a button of their
  // own.
  auto target = waitActionable(world, loc, Checks{.enabled = true, .shown = false}, timeout, "subir a");
  if (!target) return fail("cdp upload: ", target.error());
  // The number of files goes along so that an input taking a single file can refuse several before
  // anything is set.
  auto kind = world.callValueOn(target->element, kFileInput, {JsonValue::number(static_cast<double>(files.size()))});
  if (!kind) return fail(fmt::format("cdp upload: subir a {}: ", loc.name), kind.error());
  std::string_view k = kind->root.asString();
  if (k == "not-file") return fail(fmt::format("cdp upload: elemento {} no es un input de archivos", loc.name));
  if (k == "single") return fail(fmt::format("cdp upload: el input {} no admite varios archivos", loc.name));
  if (k != "ok") return fail(fmt::format("cdp upload: respuesta inesperada {}", quote(k)));
  JsonArray paths;
  // The order is kept, because checkTakenFiles compares the names position by position.
  for (const auto& f : files) paths.push_back(JsonValue::string(f));
  JsonValue params = JsonValue::object({
      {"files", JsonValue::array(std::move(paths))},
      {"objectId", JsonValue::string(target->element.objectID)},
  });
  if (auto r = conn->sendCDP("DOM.setFileInputFiles", &params); !r) {
    return fail("cdp upload: DOM.setFileInputFiles: ", r.error());
  }
  // A successful command is not taken as proof: the input is asked for the names and sizes it now
  // holds.
  auto taken = world.callValueOn(target->element, kFileNames, {});
  if (!taken) return fail(fmt::format("cdp upload: comprobar {}: ", loc.name), taken.error());
  if (auto st = checkTakenFiles(taken->root, files, loc.name); !st) return fail("cdp upload: ", st.error());
  return {};
}

}  // namespace brovik
