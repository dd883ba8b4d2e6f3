// fill, check, uncheck and upload.

#include "brovik/cli.h"
#include "brovik/element_flags.h"
#include "functions/page/form.h"
#include "functions/support/duration.h"

namespace brovik {
namespace {

// Changes form controls: ticks or clears a box, fills a field, or gives files to a file input. The
// commands share one course: parse, check the element flags, connect, act, and turn an error into
// a message that starts with the command's name. This helper serves both check and uncheck, which
// differ only in that name and the wanted state; asking for a state, not a toggle, is what
// CdpSetChecked receives.
int setChecked(Ctx& ctx, Args args, const char* word, bool want) {
  FlagSet fs(word);
  auto conn = ctx.addConnFlags(fs);
  auto element = addElementFlags(ctx, fs, "selector CSS de la casilla");
  auto* timeout = ctx.addActionTimeout(fs);
  ctx.addDialogFlag(fs);
  ctx.addSettleFlag(fs);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (int st = checkElementFlags(ctx, element); st >= 0) return st;
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (auto r = ctx.settled(c, [&] { return CdpSetChecked(c, element.locator(), want, ClickOpts{secondsToDuration(*timeout)}); });
      !r) {
    return ctx.fail("{}: {}", word, r.error().message());
  }
  return 0;
}

}  // namespace

// Replaces the content of a field and, with --submit, presses Enter in it within the same settled
// action, so the settling covers what the Enter sets off too.
int cmdFill(Ctx& ctx, Args args) {
  FlagSet fs("fill");
  auto conn = ctx.addConnFlags(fs);
  auto element = addElementFlags(ctx, fs, "selector CSS del campo");
  auto* text = fs.String("text", "", "texto que reemplaza el contenido (obligatorio; \"\" lo vacia)");
  auto* timeout = ctx.addActionTimeout(fs);
  ctx.addDialogFlag(fs);
  auto* submit = fs.Bool("submit", false, "pulsar Enter en el campo tras el texto");
  ctx.addSettleFlag(fs);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (int st = checkElementFlags(ctx, element); st >= 0) return st;
  // Tests whether the flag was given, not whether it is empty: --text "" is a valid call that
  // clears the field, and only leaving the flag out is an error.
  if (!fs.isSet("text")) return ctx.fail("--text obligatorio");
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (auto r = ctx.settled(c, [&] { return CdpFill(c, element.locator(), *text, secondsToDuration(*timeout), *submit); });
      !r) {
    return ctx.fail("fill: {}", r.error().message());
  }
  return 0;
}

int cmdCheck(Ctx& ctx, Args args) { return setChecked(ctx, args, "check", true); }
int cmdUncheck(Ctx& ctx, Args args) { return setChecked(ctx, args, "uncheck", false); }

// Unlike the other commands here, upload takes no settle or dialog flag and calls its page action
// directly.
int cmdUpload(Ctx& ctx, Args args) {
  FlagSet fs("upload");
  auto conn = ctx.addConnFlags(fs);
  auto element = addElementFlags(ctx, fs, "selector CSS del <input type=file>");
  stringList files;
  fs.Var(&files, "file", "archivo a subir (obligatorio; repetible en un input multiple)");
  auto* timeout = ctx.addActionTimeout(fs);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (int st = checkElementFlags(ctx, element); st >= 0) return st;
  if (files.items.empty()) return ctx.fail("--file obligatorio");
  // Every file is checked before anything reaches the browser.
  std::vector<std::string> paths;
  // The first bad file ends the command, so with three files and a bad second one none is
  // uploaded. The paths keep the order of the flags, and the checked form is sent, not the text as
  // typed.
  for (const auto& f : files.items) {
    auto abs = checkUploadFile(f);
    if (!abs) return ctx.usageError("upload: {}", abs.error().message());
    paths.push_back(std::move(*abs));
  }
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (auto r = CdpUpload(c, element.locator(), paths, secondsToDuration(*timeout)); !r) {
    return ctx.fail("upload: {}", r.error().message());
  }
  return 0;
}

}  // namespace brovik
