// wait-text, wait-url, wait-js and wait-network-idle.

#include <limits>

#include "brovik/cli.h"
#include "brovik/element_flags.h"
#include "functions/page/waits.h"
#include "functions/support/duration.h"

namespace brovik {
namespace {

// --timeout of the waits: seconds, default 30, 0 checks once.
int64_t* addWaitTimeout(FlagSet& fs, int64_t min = 0) {
  // The minimum sets both the accepted range and the help text: with 0 the help offers a single
  // check, with 1 that offer is dropped because 0 is out of range.
  return fs.Int("timeout", kWaitTimeout.count(),
                min == 0 ? "segundos de espera (0 = comprobar una vez)" : "segundos de espera", min,
                std::numeric_limits<int64_t>::max());
}

}  // namespace

int cmdWaitText(Ctx& ctx, Args args) {
  FlagSet fs("wait-text");
  auto conn = ctx.addConnFlags(fs);
  auto* text = fs.String("text", "", "texto visible a esperar (obligatorio)");
  auto match = addTextMatchFlags(fs);
  auto* timeout = addWaitTimeout(fs);
  ctx.addFrameFlag();
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (text->empty()) return ctx.fail("--text obligatorio");
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  FindByTextOpts opts = match.opts();
  opts.frame = ctx.frame();
  if (auto st = CdpWaitText(c, *text, opts, secondsToDuration(*timeout)); !st) {
    return ctx.fail("wait-text: {}", st.error().message());
  }
  return 0;
}

int cmdWaitURL(Ctx& ctx, Args args) {
  FlagSet fs("wait-url");
  auto conn = ctx.addConnFlags(fs);
  auto* match = fs.String("match", "", "patron de la URL entera (* y ?)");
  auto* regex = fs.String("regex", "", "expresion regular buscada en la URL (en lugar de --match)");
  auto* timeout = addWaitTimeout(fs);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  // The two are equal when both or neither were given, so exactly one gets past. An explicit empty
  // --match counts as given and goes on to urlPattern.
  if (fs.isSet("match") == fs.isSet("regex")) return ctx.usageError("wait-url: uno de --match o --regex");
  // Built before connecting, so a pattern that urlPattern refuses is a usage error and needs no
  // browser. The second argument says whether the text is a regular expression or a * and ?
  // pattern.
  auto pattern = urlPattern(fs.isSet("regex") ? *regex : *match, fs.isSet("regex"));
  if (!pattern) return ctx.usageError("wait-url: {}", pattern.error().message());
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (auto st = CdpWaitURL(c, *pattern, secondsToDuration(*timeout)); !st) {
    return ctx.fail("wait-url: {}", st.error().message());
  }
  return 0;
}

int cmdWaitJS(Ctx& ctx, Args args) {
  FlagSet fs("wait-js");
  auto conn = ctx.addConnFlags(fs);
  auto* js = fs.String("js", "", "expresion JavaScript a esperar verdadera (obligatorio)");
  auto* timeout = addWaitTimeout(fs);
  ctx.addFrameFlag();
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (js->empty()) return ctx.fail("--js obligatorio");
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  auto scope = frameScope(c, ctx.frame());
  if (!scope) return ctx.fail("wait-js: {}", scope.error().message());
  if (auto st = CdpWaitJS(scope->session, *js, secondsToDuration(*timeout), scope->in); !st) {
    return ctx.fail("wait-js: {}", st.error().message());
  }
  return 0;
}

int cmdWaitNetworkIdle(Ctx& ctx, Args args) {
  FlagSet fs("wait-network-idle");
  auto conn = ctx.addConnFlags(fs);
  // This flag counts milliseconds while --timeout counts seconds: the default 500 is half a
  // second, and the largest value, 3,600,000, is one hour.
  auto* idle = fs.Int("idle-ms", 500, "milisegundos sin peticiones en curso", 1, 3'600'000);
  // The minimum of 1 rules out the single check the other waits allow, since a quiet span cannot
  // be seen in one look.
  auto* timeout = addWaitTimeout(fs, 1);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  // Each number gets its unit here, so the two cannot be mixed up further down. The link is asked
  // about the network only after the connection has succeeded.
  if (auto st = CdpWaitNetworkIdle(c, std::chrono::milliseconds(*idle), secondsToDuration(*timeout),
                                   ctx.link(conn)->holdsNetwork());
      !st) {
    return ctx.fail("wait-network-idle: {}", st.error().message());
  }
  return 0;
}

}  // namespace brovik
