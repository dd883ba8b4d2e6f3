// The manual page, written from describeSubcommands() and the usage text:
// one subsection per subcommand with its flags and their defaults.

#include <algorithm>
#include <cstdint>
#include <string>

#include "brovik/describe.h"
#include "brovik/dispatch.h"
#include "functions/transport/chrome_launch.h"

namespace brovik {
namespace {

// Text for a roff text line: backslashes and hyphens escaped, characters
// beyond ASCII as \[uXXXX] (the page stays ASCII whatever the formatter's
// input encoding).
std::string roff(std::string_view text) {
  std::string s;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      s += "\\e";
    } else if (c == '-') {
      // A bare hyphen may be set as a typographic one; \- keeps "--out" copyable as typed.
      s += "\\-";
    } else if (c < 0x80) {
      s += static_cast<char>(c);
    } else {
      // A UTF-8 sequence; a malformed byte is shown as U+FFFD.
      int len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
      // The lead byte keeps its low 3, 4 or 5 bits and each following byte adds 6: 0xC3 0xB1 gives
      // 3 << 6 | 0x31 = 0xF1, written as \[u00F1].
      uint32_t cp = len == 4 ? c & 0x07 : len == 3 ? c & 0x0f : c & 0x1f;
      // A stray continuation byte has len 1, and a sequence cut off by the end of the text runs
      // past size(); both count as malformed, and the second test keeps text[i + k] in range.
      bool ok = len > 1 && i + len <= text.size();
      for (int k = 1; ok && k < len; ++k) {
        auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xc0) != 0x80) ok = false;
        cp = cp << 6 | (b & 0x3f);
      }
      if (!ok) {
        cp = 0xfffd;
        // Only the bad byte is consumed, so a good character right after it is still shown.
        len = 1;
      }
      s += fmt::format("\\[u{:04X}]", cp);
      // The loop's own ++i takes the last byte.
      i += len - 1;
    }
  }
  return s;
}

// A whole text line: one starting with a control character is guarded.
std::string line(std::string_view text) {
  std::string s = roff(text);
  // The guard goes in after escaping, because roff() would turn its backslash into \e. It covers
  // only the first character, so text is to be one line at a time.
  if (!s.empty() && (s[0] == '.' || s[0] == '\'')) s.insert(0, "\\&");
  return s + "\n";
}

// What the flag's default is shown as: the listing's text, and for a
// boolean or integer whose default is zero that zero too. An empty text
// default is not shown (the usage says what empty means).
std::string defaultText(const FlagInfo& f) {
  std::string def = f.def;
  // An integer with no default text gives (default 0), a string with none gives nothing, and a
  // string localhost gives (default "localhost") with its quotes.
  if (def.empty()) {
    if (f.isBool) {
      def = "false";
    } else if (f.type == "int") {
      def = "0";
    } else {
      return {};
    }
  }
  if (f.type == "string") def = "\"" + def + "\"";
  return "(default " + def + ")";
}

// One flag as a tagged paragraph.
std::string flagEntry(const FlagInfo& f) {
  // The font escapes stay outside roff(), which would make them print as text. A boolean shows no
  // type, as its value is only taken after "=".
  std::string s = ".TP\n\\fB" + roff("--" + f.name) + "\\fR";
  if (!f.isBool) s += " \\fI" + roff(f.type) + "\\fR";
  s += "\n";
  std::string text = f.usage;
  if (std::string def = defaultText(f); !def.empty()) text += " " + def;
  s += line(text);
  return s;
}

// All four fields count: a subcommand's flag that shares a name with a connection flag but has
// another help text or default is its own flag and gets a full entry.
bool sameFlag(const FlagInfo& a, const FlagInfo& b) {
  return a.name == b.name && a.usage == b.usage && a.type == b.type && a.def == b.def;
}

// The flags every subcommand that connects to a browser shares, as
// Ctx::addConnFlags and the shared flags define them.
std::vector<FlagInfo> connectionFlags() {
  // Nothing is parsed or connected here: the flags are only defined, with a sink and a null link,
  // to read them back as a list.
  Output sink(-1);
  Ctx ctx(sink, sink, nullptr);
  FlagSet fs("");
  (void)ctx.addConnFlags(fs);
  SharedFlags shared;
  defineAutoConnect(fs, shared);
  return fs.list();
}

// The page settings, which page subcommands, batch and emulate share.
std::vector<FlagInfo> settingsFlags() {
  // Uses the same definitions that handlers get through addSharedFlags, so inList can recognise
  // them field by field.
  FlagSet fs("");
  SharedFlags shared;
  defineSettingsFlags(fs, shared);
  return fs.list();
}

bool inList(const std::vector<FlagInfo>& list, const FlagInfo& f) {
  return std::ranges::any_of(list, [&](const FlagInfo& c) { return sameFlag(c, f); });
}

// The usage text's title ("brovik — what it is") and its examples.
struct UsageParts {
  std::string title;
  std::vector<std::string> examples;
};

UsageParts usageParts() {
  UsageParts p;
  std::string_view text = usageText();
  std::string_view first = text.substr(0, text.find('\n'));
  constexpr std::string_view kDash = " \u2014 ";
  // The dash is three bytes in UTF-8, hence size() and not a count of characters. Without a dash
  // the title stays empty.
  if (size_t d = first.find(kDash); d != std::string_view::npos) p.title = first.substr(d + kDash.size());
  constexpr std::string_view kExamples = "\nEjemplos:\n";
  if (size_t e = text.find(kExamples); e != std::string_view::npos) {
    std::string_view rest = text.substr(e + kExamples.size());
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      std::string_view l = rest.substr(0, nl);
      // An empty or less indented line ends the examples.
      if (!l.starts_with("  ")) break;
      p.examples.emplace_back(l.substr(2));
      // On a last line with no newline, nl + 1 would wrap to 0 and the loop would never advance.
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  return p;
}

}  // namespace

// Gathers the subcommands, the two shared flag lists and the usage parts first, then appends the
// page section by section. Shared flags are described once near the top, and the same two lists
// later filter each subcommand's flags, so its own section only names or mentions them. Running
// text goes through line(); requests and font changes are written as they are.
std::string manPage(std::string_view date) {
  const auto subs = describeSubcommands();
  const auto conn = connectionFlags();
  const auto settings = settingsFlags();
  const UsageParts usage = usageParts();
  std::string s;
  s += ".\\\" Written by brovik's build from its subcommand and flag tables.\n";
  s += ".TH BROVIK 1 " + std::string(date) + " \"" + roff(versionLine()) + "\" \"Comandos de usuario\"\n";

  s += ".SH NAME\n";
  s += "brovik \\- " + line(usage.title);

  s += ".SH SYNOPSIS\n";
  s += "\\fBbrovik\\fR \\fIsubcomando\\fR [\\fIflags\\fR]\n.br\n";
  s += "\\fBbrovik\\fR \\fIsubcomando\\fR \\fB\\-h\\fR\n.br\n";
  s += "\\fBbrovik help\\fR\n.br\n";
  s += "\\fBbrovik \\-\\-version\\fR\n";

  s += ".SH DESCRIPTION\n";
  s += line(
      "brovik controla Google Chrome o Chromium a traves del protocolo DevTools (CDP). Cada llamada hace una sola "
      "cosa y termina: el resultado va a la salida estandar, los diagnosticos a la salida de errores y el estado de "
      "salida dice si la accion se hizo.");
  s += ".PP\n";
  s += line(
      "Un flag se escribe -nombre o --nombre; su valor como --nombre=valor o --nombre valor. Un flag booleano toma "
      "valor solo tras \"=\" (--nombre=false). Los flags terminan en el primer argumento que no es un flag o tras "
      "\"--\"; si un flag se repite vale el ultimo valor. \"brovik subcomando -h\" lista los flags del subcomando.");
  s += ".SS Flags de conexion\n";
  s += line(
      "Los subcomandos que hablan con un navegador ya lanzado lo buscan con estos flags (cada subcomando indica "
      "cuales admite):");
  for (const auto& f : conn) s += flagEntry(f);
  s += ".SS Ajustes de la pagina\n";
  s += line(
      "Los subcomandos de pagina, batch y emulate admiten estos flags. Cada valor se comprueba antes de conectar "
      "(estado 2 si no vale); los ajustes se aplican tras conectar y antes de la accion, y duran lo que la conexion: "
      "una llamada, o en batch desde la linea que los da (o desde el principio, dados a batch) hasta el final. Sin "
      "ellos no se envia ningun comando de mas.");
  for (const auto& f : settings) s += flagEntry(f);

  for (const auto& sub : subs) {
    s += ".SS " + roff(sub.word) + "\n";
    s += "\\fBbrovik " + roff(sub.word) + "\\fR";
    // The synopsis line needs to know which kinds of flags there are before any is written, hence
    // this first pass; the second pass below writes the subcommand's own entries.
    bool ownFlags = false;
    bool takesSettings = false;
    std::vector<std::string> shared;
    for (const auto& f : sub.flags) {
      if (inList(conn, f)) {
        shared.push_back("--" + f.name);
      } else if (inList(settings, f)) {
        takesSettings = true;
      } else {
        ownFlags = true;
      }
    }
    if (ownFlags || !shared.empty() || takesSettings) s += " [\\fIflags\\fR]";
    if (!sub.operands.empty()) {
      std::string ops;
      // The operands of state come out as "save|load".
      for (auto w : sub.operands) ops += (ops.empty() ? "" : "|") + std::string(w);
      s += " \\fI" + roff(ops) + "\\fR";
    }
    s += "\n.PP\n";
    s += line(sub.summary);
    if (!sub.inBatch) s += line("No se admite dentro de batch.");
    for (const auto& f : sub.flags) {
      if (!inList(conn, f) && !inList(settings, f)) s += flagEntry(f);
    }
    if (!shared.empty()) {
      std::string text = "Flags de conexion: ";
      for (size_t i = 0; i < shared.size(); ++i) text += (i ? ", " : "") + shared[i];
      s += ".PP\n" + line(text + ".");
    }
    if (takesSettings) s += ".PP\n" + line("Admite los ajustes de la pagina.");
  }

  s += ".SH EXIT STATUS\n";
  s += ".TP\n.B 0\n" + line("La accion se hizo y su resultado se escribio entero.");
  s += ".TP\n.B 1\n" +
       line("Fallo: el navegador no responde, la accion no se pudo hacer, falta un flag obligatorio o el resultado "
            "no se pudo escribir.");
  s += ".TP\n.B 2\n" +
       line("Error de uso: subcomando desconocido, flag mal escrito o no definido, valor de un ajuste de la pagina "
            "que no vale, o flag de conexion dentro de batch. find-by-text tambien termina con 2 cuando no encuentra "
            "nada.");

  s += ".SH ENVIRONMENT\n";
  s += ".TP\n.B PATH\n";
  std::string names;
  for (std::string_view c : kChromePaths) {
    // An entry with a slash is a location of its own and not a name looked up in PATH, so it is
    // left out of this list.
    if (c.find('/') == std::string_view::npos) names += (names.empty() ? "" : ", ") + std::string(c);
  }
  s += line("Sin --chrome-path, launch busca el navegador por estos nombres en PATH: " + names +
            ". El navegador lanzado hereda el entorno.");
  s += ".TP\n.B HOME\n";
  s += line("Con --auto-connect, los perfiles donde se busca el archivo DevToolsActivePort: en Linux bajo "
            "$XDG_CONFIG_HOME (si es absoluto) o $HOME/.config (google-chrome, google-chrome-beta, "
            "google-chrome-unstable, google-chrome-canary, chromium); en macOS bajo $HOME/Library/Application Support "
            "(Google/Chrome, Google/Chrome Beta, Google/Chrome Dev, Google/Chrome Canary, Chromium).");
  s += ".TP\n.B XDG_CONFIG_HOME\n";
  s += line("En Linux, con --auto-connect, el directorio de configuracion en lugar de $HOME/.config.");
  s += ".TP\n.B SSL_CERT_FILE\n";
  s += line("Con una direccion wss://, un archivo de certificados raiz de confianza en lugar de los del sistema.");
  s += ".TP\n.B SSL_CERT_DIR\n";
  s += line("Con una direccion wss://, directorios de certificados raiz (con hash, separados por dos puntos) en lugar "
            "de /etc/ssl/certs.");

  s += ".SH EXAMPLES\n";
  // No-fill mode keeps each example on its own line instead of joining them into a paragraph.
  s += ".nf\n.RS 4\n";
  for (const auto& e : usage.examples) s += line(e);
  // This one is only in the manual page; the usage text does not have it.
  s += line("source <(brovik completion bash)");
  s += ".RE\n.fi\n";

  s += ".SH SEE ALSO\n";
  s += ".BR chromium (1)\n";
  return s;
}

}  // namespace brovik
