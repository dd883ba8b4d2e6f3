#include "brovik/describe.h"

#include "brovik/dispatch.h"

namespace brovik {

std::vector<SubcommandInfo> describeSubcommands() {
  std::vector<SubcommandInfo> all;
  Output sink(-1);  // a handler in describe mode writes nothing
  for (const auto& s : subcommands()) {
    SubcommandInfo info;
    info.word = s.word;
    info.summary = s.summary;
    info.inBatch = s.inBatch;
    for (std::string_view rest = s.operands; !rest.empty();) {
      size_t sp = rest.find(' ');
      if (sp != 0) info.operands.push_back(rest.substr(0, sp));
      // Without this stop, npos + 1 would wrap to 0 and the loop would never end. "save load"
      // gives save at sp 4, then load at npos.
      if (sp == std::string_view::npos) break;
      rest.remove_prefix(sp + 1);
    }
    Ctx ctx(sink, sink, nullptr);
    ctx.describe = &info.flags;
    (void)s.handler(ctx, {});
    all.push_back(std::move(info));
  }
  return all;
}

PathKind pathKind(std::string_view flagName) {
  static constexpr struct {
    std::string_view name;
    PathKind kind;
  } kPathFlags[] = {
      {"out", PathKind::file},
      {"file", PathKind::file},
      {"chrome-path", PathKind::file},
      {"user-data-dir", PathKind::dir},
      {"out-dir", PathKind::dir},
  };
  for (const auto& p : kPathFlags) {
    if (p.name == flagName) return p.kind;
  }
  return PathKind::none;
}

}  // namespace brovik
