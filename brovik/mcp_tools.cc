#include "brovik/mcp_tools.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "brovik/describe.h"
#include "functions/support/json_writer.h"
#include "functions/support/quote.h"

namespace brovik {
namespace {

constexpr McpTool kTools[] = {
    {"navigate", "navigate", "Abre una URL en la pagina y espera a que cargue.", "url! wait_load timeout"},
    {"snapshot", "snapshot",
     "Esquema de accesibilidad de la pagina, con una ref (e12-3f4a) para cada elemento; los demas tools la "
     "aceptan en ref. Con interactive, solo lo accionable.",
     "interactive selector depth max_chars format=text|json frame"},
    {"click", "click", "Hace click en el elemento de ref o selector cuando se puede accionar (visible, quieto, "
                       "habilitado y no cubierto).",
     "ref|selector! timeout button=left|right|middle count position modifiers frame"},
    {"fill", "fill", "Reemplaza el contenido de un campo editable por text (\"\" lo vacia).",
     "ref|selector! text! timeout frame"},
    {"type", "type", "Escribe text tecla a tecla en el elemento activo, o en el de ref o selector tras enfocarlo.",
     "text! ref selector timeout frame"},
    {"press", "press", "Pulsa una tecla (Enter, Tab, Control+a...) en el elemento activo, o en el de ref o selector.",
     "key! ref selector timeout frame"},
    {"hover", "hover", "Mueve el raton al centro del elemento de ref o selector.", "ref|selector! timeout frame"},
    {"select", "select", "Elige opciones de un <select> por valor, etiqueta o posicion.",
     "ref|selector! value|label|index! timeout frame"},
    {"check", "check", "Marca una casilla, radio o switch.", "ref|selector! timeout frame"},
    {"uncheck", "uncheck", "Desmarca una casilla o switch.", "ref|selector! timeout frame"},
    {"upload", "upload", "Sube archivos de esta maquina a un <input type=file>.",
     "ref|selector! file! timeout frame"},
    {"scroll", "scroll", "Desplaza la pagina o un elemento: el elemento a la vista, by DX,DY o to top|bottom.",
     "ref selector by to=top|bottom timeout frame"},
    {"drag", "drag",
     "Arrastra el elemento de ref o selector y lo suelta sobre el de to_ref o to_selector (arrastre HTML5 o "
     "con el puntero).",
     "ref|selector! to_ref|to_selector! to_position timeout frame"},
    {"download", "download",
     "Hace click en el elemento que empieza una descarga y devuelve la ruta del archivo guardado entero.",
     "ref|selector! out_dir overwrite timeout frame"},
    {"wait_text", "wait-text", "Espera a que un texto se vea en la pagina.",
     "text! tag exact case_sensitive timeout frame"},
    {"wait_url", "wait-url", "Espera a que la URL de la pagina coincida con match (patron con * y ?) o regex.",
     "match|regex! timeout"},
    {"wait_js", "wait-js", "Espera a que una expresion JavaScript sea verdadera en la pagina.", "js! timeout frame"},
    {"evaluate", "evaluate",
     "Evalua una expresion JavaScript en la pagina (una promesa se espera) y devuelve su valor; con json, el "
     "JSON exacto.",
     "js! json frame"},
    {"get_html", "get-html", "Devuelve el HTML del documento.", "doctype frame"},
    {"screenshot", "screenshot",
     "Captura la pagina (o un elemento) como imagen; con out la guarda en ese archivo y devuelve su ruta.",
     "out full_page format=png|jpeg quality ref selector width height timeout frame", true},
    {"console", "console",
     "Devuelve lo que la pagina registra (consola, excepciones, red) mientras escucha, navegando antes a url si "
     "se indica.",
     "url settle_ms load_timeout format=text|json fail_on=error|warning since_start"},
    {"dialog", "action:accept=dialog --accept,dismiss=dialog --dismiss",
     "Responde al dialogo JS abierto (alert, confirm, prompt): lo acepta, con text para un prompt, o lo descarta.",
     "action! text"},
    {"tabs", "action:list=list-tabs,new=new-tab,close=close-tab,activate=activate-tab",
     "Lista las pestanas, abre una nueva (url), cierra una o la pone delante (id).",
     "action! url isolated id format=json|text type"},
};

// The words of a text separated by `sep`, empty ones left out.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    size_t at = text.find(sep);
    if (at != 0) parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return parts;
}

// What one argument is.
struct Param {
  std::string name;
  std::string flag;
  std::string type;  // JSON Schema type; "" when no subcommand defines the flag
  std::string description;
  std::string def;  // the flag's default as the listing shows it
  bool required = false;
  std::vector<std::string> choices;
  // The choices of the chooser whose subcommands define the flag (empty:
  // the tool has no chooser).
  std::vector<std::string> definedFor;
};

struct Choice {
  std::string value;
  std::vector<std::string> words;
};

// A tool as served: its row, the subcommand (or the choice of one) it
// runs and its arguments, read from that subcommand's own flags.
struct ToolDef {
  const McpTool* tool;
  std::string chooser;  // the argument that chooses the subcommand, if any
  std::vector<Choice> choices;
  std::vector<std::string> words;  // without a chooser
  std::vector<Param> params;
  std::vector<std::vector<std::string>> groups;  // one of each is required
};

std::string snakeCase(std::string_view flag) {
  std::string s(flag);
  for (char& c : s) c = c == '-' ? '_' : c;
  return s;
}

std::string flagName(std::string_view name) {
  std::string s(name);
  for (char& c : s) c = c == '_' ? '-' : c;
  return s;
}

// "a, b o c".
std::string alternatives(const std::vector<std::string>& items) {
  std::string s;
  for (size_t i = 0; i < items.size(); i++) {
    if (i > 0) s += i + 1 == items.size() ? " o " : ", ";
    s += items[i];
  }
  return s;
}

// A flag's help text as an argument's description: the flags it names
// by the arguments' names, and without saying whether it is required
// (the schema says so, and one of a group is not).
std::string argumentDescription(std::string_view usage) {
  std::string text = argumentNames(usage);
  for (std::string_view said : {" (obligatorio)", "obligatorio; ", " Obligatorio."}) {
    for (size_t at; (at = text.find(said)) != std::string::npos;) text.erase(at, said.size());
  }
  return text;
}

std::string jsonType(const FlagInfo& f) {
  if (f.isBool) return "boolean";
  if (f.type == "int") return "integer";
  if (f.type == "float") return "number";
  if (f.type == "value") return "array";
  return "string";
}

ToolDef buildDef(const McpTool& tool, const std::vector<SubcommandInfo>& subs) {
  ToolDef def{&tool, {}, {}, {}, {}, {}};
  auto flagsOf = [&](std::string_view word) -> const std::vector<FlagInfo>* {
    for (const auto& s : subs) {
      if (s.word == word) return &s.flags;
    }
    return nullptr;
  };
  std::vector<const std::vector<FlagInfo>*> sets;
  if (size_t colon = tool.run.find(':'); colon != std::string_view::npos) {
    def.chooser = tool.run.substr(0, colon);
    for (std::string_view c : split(tool.run.substr(colon + 1), ',')) {
      size_t eq = c.find('=');
      Choice choice{std::string(c.substr(0, eq)), {}};
      for (std::string_view w : split(c.substr(eq + 1), ' ')) choice.words.emplace_back(w);
      sets.push_back(choice.words.empty() ? nullptr : flagsOf(choice.words[0]));
      def.choices.push_back(std::move(choice));
    }
  } else {
    def.words.emplace_back(tool.run);
    sets.push_back(flagsOf(tool.run));
  }
  for (std::string_view token : split(tool.args, ' ')) {
    bool required = token.ends_with('!');
    if (required) token.remove_suffix(1);
    std::vector<std::string> choices;
    if (size_t eq = token.find('='); eq != std::string_view::npos) {
      for (std::string_view c : split(token.substr(eq + 1), '|')) choices.emplace_back(c);
      token = token.substr(0, eq);
    }
    std::vector<std::string> names;
    for (std::string_view n : split(token, '|')) names.emplace_back(n);
    if (names.size() > 1 && required) def.groups.push_back(names);
    for (const auto& name : names) {
      Param p;
      p.name = name;
      p.required = required && names.size() == 1;
      p.choices = choices;
      if (name == def.chooser) {
        p.type = "string";
        for (const auto& c : def.choices) p.choices.push_back(c.value);
        p.description = "que hacer: " + alternatives(p.choices);
        def.params.push_back(std::move(p));
        continue;
      }
      p.flag = flagName(name);
      for (size_t i = 0; i < sets.size(); i++) {
        if (!sets[i]) continue;
        for (const FlagInfo& f : *sets[i]) {
          if (f.name != p.flag) continue;
          if (p.type.empty()) {
            p.type = jsonType(f);
            p.description = argumentDescription(f.usage);
            p.def = f.def;
          }
          if (!def.chooser.empty()) p.definedFor.push_back(def.choices[i].value);
        }
      }
      if (!def.chooser.empty() && p.definedFor.size() < def.choices.size()) {
        p.description += fmt::format(" (con {} {})", def.chooser, alternatives(p.definedFor));
      }
      if (names.size() > 1 && required) {
        std::vector<std::string> others;
        for (const auto& n : names) {
          if (n != name) others.push_back(n);
        }
        p.description += fmt::format("; este o {}", alternatives(others));
      }
      def.params.push_back(std::move(p));
    }
  }
  return def;
}

const std::vector<ToolDef>& defs() {
  static const std::vector<ToolDef> all = [] {
    auto subs = describeSubcommands();
    std::vector<ToolDef> v;
    for (const auto& t : kTools) v.push_back(buildDef(t, subs));
    return v;
  }();
  return all;
}

// The flag's default as a JSON value of the argument's type; false when
// it cannot be told.
bool writeDefault(JsonWriter& w, const Param& p) {
  if (p.def.empty()) return false;
  if (p.type == "string") {
    w.key("default");
    w.string(p.def);
    return true;
  }
  if (p.type == "boolean" && (p.def == "true" || p.def == "false")) {
    w.key("default");
    w.boolean(p.def == "true");
    return true;
  }
  if (p.type == "integer") {
    try {
      size_t used = 0;
      long long n = std::stoll(p.def, &used);
      if (used != p.def.size()) return false;
      w.key("default");
      w.integer(n);
      return true;
    } catch (...) {
      return false;
    }
  }
  return false;
}

std::string toolsJson() {
  JsonWriter w;
  w.beginArray();
  for (const ToolDef& def : defs()) {
    w.beginObject();
    w.key("name");
    w.string(def.tool->name);
    w.key("description");
    w.string(def.tool->description);
    w.key("inputSchema");
    w.beginObject();
    w.key("type");
    w.string("object");
    w.key("properties");
    w.beginObject();
    for (const Param& p : def.params) {
      w.key(p.name);
      w.beginObject();
      if (!p.type.empty()) {
        w.key("type");
        w.string(p.type);
      }
      if (p.type == "array") {
        w.key("items");
        w.beginObject();
        w.key("type");
        w.string("string");
        w.endObject();
      }
      w.key("description");
      w.string(p.description);
      if (!p.choices.empty()) {
        w.key("enum");
        w.beginArray();
        for (const auto& c : p.choices) w.string(c);
        w.endArray();
      }
      writeDefault(w, p);
      w.endObject();
    }
    w.endObject();
    std::vector<std::string_view> required;
    for (const Param& p : def.params) {
      if (p.required) required.push_back(p.name);
    }
    if (!required.empty()) {
      w.key("required");
      w.beginArray();
      for (auto r : required) w.string(r);
      w.endArray();
    }
    w.key("additionalProperties");
    w.boolean(false);
    w.endObject();
    w.endObject();
  }
  w.endArray();
  return w.take();
}

// The argument's value as the flag's text, or why it is not of the
// argument's type.
Result<std::vector<std::string>> flagValues(const Param& p, const JsonValue& v) {
  auto wrong = [&](std::string_view want) {
    return fail(fmt::format("argumento {}: debe ser {} (es {})", p.name, want, jsonKindName(v)));
  };
  if (p.type == "boolean") {
    if (!v.isBool()) return wrong("true o false");
    return std::vector<std::string>{v.asBool() ? "true" : "false"};
  }
  if (p.type == "integer") {
    if (!v.isNumber()) return wrong("un entero");
    double n = v.asNumber();
    // Whole numbers a double holds exactly.
    if (n != std::floor(n) || std::fabs(n) > 9007199254740992.0) {
      return fail(fmt::format("argumento {}: debe ser un entero (es {})", p.name, jsNumberText(n).value_or("?")));
    }
    return std::vector<std::string>{fmt::format("{}", static_cast<int64_t>(n))};
  }
  if (p.type == "number") {
    if (!v.isNumber()) return wrong("un numero");
    return std::vector<std::string>{jsNumberText(v.asNumber()).value_or("0")};
  }
  if (p.type == "array") {
    if (!v.isArray()) return wrong("una lista de textos");
    std::vector<std::string> items;
    for (const JsonValue& item : v.asArray()) {
      if (!item.isString()) {
        return fail(fmt::format("argumento {}: debe ser una lista de textos (tiene {})", p.name, jsonKindName(item)));
      }
      items.emplace_back(item.asString());
    }
    return items;
  }
  if (!v.isString()) return wrong("texto");
  std::string text(v.asString());
  if (!p.choices.empty()) {
    bool known = false;
    for (const auto& c : p.choices) known = known || c == text;
    if (!known) return fail(fmt::format("argumento {}: debe ser {} (no {})", p.name, alternatives(p.choices), quote(text)));
  }
  return std::vector<std::string>{std::move(text)};
}

}  // namespace

std::span<const McpTool> mcpTools() { return kTools; }

const std::string& mcpToolsJson() {
  static const std::string text = toolsJson();
  return text;
}

Result<McpCommand> mcpCommand(std::string_view name, const JsonValue* arguments) {
  const ToolDef* def = nullptr;
  for (const ToolDef& s : defs()) {
    if (s.tool->name == name) def = &s;
  }
  if (!def) return fail(fmt::format("herramienta desconocida: {}", quote(name)));
  static const JsonValue none = JsonValue::object();
  if (!arguments || arguments->isNull()) arguments = &none;
  if (!arguments->isObject()) return fail(fmt::format("arguments debe ser un objeto (es {})", jsonKindName(*arguments)));

  // The last value of each argument, as a JSON object keeps it; null is
  // the same as leaving it out.
  std::map<std::string_view, const JsonValue*> given;
  for (const JsonMember& m : arguments->asObject()) {
    bool known = false;
    for (const Param& p : def->params) known = known || p.name == m.key;
    if (!known) return fail(fmt::format("argumento desconocido: {}", quote(m.key)));
    given[m.key] = &m.value;
  }
  for (auto it = given.begin(); it != given.end();) {
    it = it->second->isNull() ? given.erase(it) : std::next(it);
  }
  for (const Param& p : def->params) {
    if (p.required && !given.contains(p.name)) return fail(fmt::format("falta el argumento {}", p.name));
  }
  for (const auto& group : def->groups) {
    bool any = false;
    for (const auto& n : group) any = any || given.contains(n);
    if (!any) return fail(fmt::format("falta el argumento {}", alternatives(group)));
  }

  McpCommand cmd;
  cmd.tool = def->tool;
  cmd.words = def->words;
  std::string chosen;
  if (!def->chooser.empty()) {
    for (const Param& p : def->params) {
      if (p.name != def->chooser) continue;
      auto v = flagValues(p, *given.at(p.name));
      if (!v) return std::unexpected(v.error());
      chosen = v->front();
    }
    for (const Choice& c : def->choices) {
      if (c.value == chosen) cmd.words = c.words;
    }
  }
  for (const Param& p : def->params) {
    if (p.name == def->chooser) continue;
    auto it = given.find(p.name);
    if (it == given.end()) continue;
    if (!def->chooser.empty() && std::find(p.definedFor.begin(), p.definedFor.end(), chosen) == p.definedFor.end()) {
      return fail(fmt::format("argumento {}: no vale con {} {}", p.name, def->chooser, chosen));
    }
    auto values = flagValues(p, *it->second);
    if (!values) return std::unexpected(values.error());
    for (const auto& v : *values) cmd.words.push_back(fmt::format("--{}={}", p.flag, v));
  }
  if (def->tool->image && !given.contains("out")) {
    cmd.image = true;
    auto format = given.find("format");
    cmd.format = format == given.end() ? "png" : std::string(format->second->asString());
  }
  return cmd;
}

std::string argumentNames(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  for (size_t i = 0; i < message.size();) {
    bool boundary = i == 0 || message[i - 1] == ' ' || message[i - 1] == '(' || message[i - 1] == '"';
    size_t dashes = 0;
    while (i + dashes < message.size() && message[i + dashes] == '-' && dashes < 2) dashes++;
    if (boundary && dashes > 0 && i + dashes < message.size() && lower(message[i + dashes])) {
      size_t end = i + dashes;
      while (end < message.size() && (lower(message[end]) || message[end] == '-' ||
                                      (message[end] >= '0' && message[end] <= '9'))) {
        end++;
      }
      out += snakeCase(message.substr(i + dashes, end - i - dashes));
      i = end;
      continue;
    }
    out += message[i];
    i++;
  }
  return out;
}

}  // namespace brovik
